// The effect files as JSON, in the schema `veltool effect build-sys`/`build` read and
// `effect dump` prints: every stored field, events by kind number with their values named.
#pragma once

#include <nlohmann/json.hpp>

#include "gfx3d/effect/l3d_effect_doc.h"

using VtEffectJson = nlohmann::ordered_json;

VtEffectJson VtSystemToJson(const l3defx::SystemFile& doc);
VtEffectJson VtEffectToJson(const l3defx::EffectFile& doc);
// Throw l3defx::DocError naming the place ("$.roots[0].parts[1].events[2].image: missing").
l3defx::SystemFile VtSystemFromJson(const VtEffectJson& json);
l3defx::EffectFile VtEffectFromJson(const VtEffectJson& json);
