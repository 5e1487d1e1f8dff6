// The renderer's messages in code page 932, each with its text in a comment.
#pragma once

namespace l3dtext {

// [L3D_ANIMINST_MAT::Create] 認識できないシェーダタイプ(%d)
inline constexpr char kTextUnknownShader[] = "[L3D_ANIMINST_MAT::Create] \x94" "F\x8E\xAF\x82\xC5\x82\xAB\x82\xC8\x82\xA2\x83V\x83" "F\x81[\x83_\x83^\x83" "C\x83v(%d)";

}  // namespace l3dtext
