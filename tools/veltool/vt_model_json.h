// The model document as JSON, in the schema `veltool model build` reads and `model dump` prints.
#pragma once

#include <nlohmann/json.hpp>

#include "gfx3d/model/l3d_model_doc.h"

using VtJson = nlohmann::ordered_json;

// Every field in file order. Throws l3ddoc::DocError only for impossible documents.
VtJson VtModelToJson(const l3ddoc::Model& model);
// The document of a JSON text; absent keys take their defaults (see `model build --help`).
// Throws l3ddoc::DocError naming the key.
l3ddoc::Model VtModelFromJson(const VtJson& json);
