// The renderer's messages, code page 932, word for word as the game shows them, each with its text
// in a comment.
#pragma once

namespace l3dtext {

// [L3D_ANIMINST_MAT::Create] 認識できないシェーダタイプ(%d)
inline constexpr char kTextUnknownShader[] = "[L3D_ANIMINST_MAT::Create] \x94" "F\x8E\xAF\x82\xC5\x82\xAB\x82\xC8\x82\xA2\x83V\x83" "F\x81[\x83_\x83^\x83" "C\x83v(%d)";

}  // namespace l3dtext

namespace l3drtext {

// [LResManager::AddNnid] 無名は無効
inline constexpr char kTextNnidEmpty[] = "[LResManager::AddNnid] \x96\xB3\x96\xBC\x82\xCD\x96\xB3\x8C\xF8";
// [LResManager::AddNnid] すでに名前 "%s" は登録されている
inline constexpr char kTextNnidDuplicate[] = "[LResManager::AddNnid] \x82\xB7\x82\xC5\x82\xC9\x96\xBC\x91O \"%s\" \x82\xCD\x93o\x98^\x82\xB3\x82\xEA\x82\xC4\x82\xA2\x82\xE9";
// [L3DRenderer::_CalcHash] 無名リソースに対してハッシュの計算が指示された
inline constexpr char kTextNnidHashEmpty[] = "[L3DRenderer::_CalcHash] \x96\xB3\x96\xBC\x83\x8A\x83\\\x81[\x83X\x82\xC9\x91\xCE\x82\xB5\x82\xC4\x83n\x83" "b\x83V\x83\x85\x82\xCC\x8Cv\x8EZ\x82\xAA\x8Ew\x8E\xA6\x82\xB3\x82\xEA\x82\xBD";
// [LResManager::GetNnid] 名前 "%s" は登録されていません
inline constexpr char kTextNnidUnknown[] = "[LResManager::GetNnid] \x96\xBC\x91O \"%s\" \x82\xCD\x93o\x98^\x82\xB3\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB9\x82\xF1";
// [LResManager::GetNnidName] 番号 %d は異常
inline constexpr char kTextNnidZero[] = "[LResManager::GetNnidName] \x94\xD4\x8D\x86 %d \x82\xCD\x88\xD9\x8F\xED";
// Every serial number has been handed out (ours: the counter never wraps).
inline constexpr char kTextNnidExhausted[] = "[LResManager::AddNnid] no NNID left for \"%s\"";

// [L3DRenderer::_SelectVShader] サポートしていないボーン数(%d)
inline constexpr char kTextSelectBones[] = "[L3DRenderer::_SelectVShader] \x83T\x83|\x81[\x83g\x82\xB5\x82\xC4\x82\xA2\x82\xC8\x82\xA2\x83{\x81[\x83\x93\x90\x94(%d)";
// [L3DRenderer::Create] レンダリングシェーダファイルが開けない
inline constexpr char kTextPackOpen[] = "[L3DRenderer::Create] \x83\x8C\x83\x93\x83_\x83\x8A\x83\x93\x83O\x83V\x83" "F\x81[\x83_\x83t\x83@\x83" "C\x83\x8B\x82\xAA\x8AJ\x82\xAF\x82\xC8\x82\xA2";
// [L3DRenderer::Create] レンダリングシェーダファイル"%s"が開けない
inline constexpr char kTextPackEntry[] = "[L3DRenderer::Create] \x83\x8C\x83\x93\x83_\x83\x8A\x83\x93\x83O\x83V\x83" "F\x81[\x83_\x83t\x83@\x83" "C\x83\x8B\"%s\"\x82\xAA\x8AJ\x82\xAF\x82\xC8\x82\xA2";
// [L3DRenderer::_SetShaderPass] サポートしていない形式
inline constexpr char kTextPassKind[] = "[L3DRenderer::_SetShaderPass] \x83T\x83|\x81[\x83g\x82\xB5\x82\xC4\x82\xA2\x82\xC8\x82\xA2\x8C`\x8E\xAE";
// [L3DRenderer::ProcessVertexPoses] matcountが0
inline constexpr char kTextPosesNoBones[] = "[L3DRenderer::ProcessVertexPoses] matcount\x82\xAA" "0";
// [L3DRenderer::ProcessVertexPoses] サポートしていないボーン数(%d)
inline constexpr char kTextPosesBones[] = "[L3DRenderer::ProcessVertexPoses] \x83T\x83|\x81[\x83g\x82\xB5\x82\xC4\x82\xA2\x82\xC8\x82\xA2\x83{\x81[\x83\x93\x90\x94(%d)";
// [L3DRenderer::_DrawAnimMotionInstance] alphaはこの形式に対応していない
inline constexpr char kTextAlphaFormat[] = "[L3DRenderer::_DrawAnimMotionInstance] alpha\x82\xCD\x82\xB1\x82\xCC\x8C`\x8E\xAE\x82\xC9\x91\xCE\x89\x9E\x82\xB5\x82\xC4\x82\xA2\x82\xC8\x82\xA2";

}  // namespace l3drtext
