// The effect system's messages, code page 932, word for word as the game shows them.
#pragma once

namespace l3detext {

// [L3DEffectManager::SetProp] システム定義ファイル "%s" のヘッダが異常
inline constexpr char kTextSysBadHeader[] = "[L3DEffectManager::SetProp] \x83V\x83X\x83" "e\x83\x80\x92\xE8\x8B`\x83t\x83@\x83" "C\x83\x8B \"%s\" \x82\xCC\x83w\x83" "b\x83_\x82\xAA\x88\xD9\x8F\xED";
// [L3DEffectManager::SetProp] システム定義ファイル "%s" のバージョンが異常
inline constexpr char kTextSysBadVersion[] = "[L3DEffectManager::SetProp] \x83V\x83X\x83" "e\x83\x80\x92\xE8\x8B`\x83t\x83@\x83" "C\x83\x8B \"%s\" \x82\xCC\x83o\x81[\x83W\x83\x87\x83\x93\x82\xAA\x88\xD9\x8F\xED";
// [L3DEffectManager::_LoadProp] load define prop "%s"
inline constexpr char kTextLoadProp[] = "[L3DEffectManager::_LoadProp] load define prop \"%s\"";
// [L3DEffectManager::_LoadProp] "%s" isn't exist.
inline constexpr char kTextPropMissing[] = "[L3DEffectManager::_LoadProp] \"%s\" isn't exist.";
// [L3DEffectManager::Play] 無効なエフェクトデータ
inline constexpr char kTextBadData[] = "[L3DEffectManager::Play] \x96\xB3\x8C\xF8\x82\xC8\x83G\x83t\x83" "F\x83N\x83g\x83" "f\x81[\x83^";
// [L3DEffectManager::Play] 無効なエフェクト番号(%d/%d)
inline constexpr char kTextBadRoot[] = "[L3DEffectManager::Play] \x96\xB3\x8C\xF8\x82\xC8\x83G\x83t\x83" "F\x83N\x83g\x94\xD4\x8D\x86(%d/%d)";
// [L3DEffectManager::LoadData] 無効なNNID(%u)
inline constexpr char kTextBadNnid[] = "[L3DEffectManager::LoadData] \x96\xB3\x8C\xF8\x82\xC8NNID(%u)";
// [L3DEffectManager::LoadData] すでに "%s" は読み込まれている
inline constexpr char kTextDuplicate[] = "[L3DEffectManager::LoadData] \x82\xB7\x82\xC5\x82\xC9 \"%s\" \x82\xCD\x93\xC7\x82\xDD\x8D\x9E\x82\xDC\x82\xEA\x82\xC4\x82\xA2\x82\xE9";
// [L3DEffectManager::_LoadData] load data prop "%s"
inline constexpr char kTextLoadData[] = "[L3DEffectManager::_LoadData] load data prop \"%s\"";
// [L3DEffectManager::_LoadData] "%s" isn't exist
inline constexpr char kTextDataMissing[] = "[L3DEffectManager::_LoadData] \"%s\" isn't exist";
// [L3DEffectManager::_LoadData] エフェクトファイル "%s" のヘッダが異常
inline constexpr char kTextDataBadHeader[] = "[L3DEffectManager::_LoadData] \x83G\x83t\x83" "F\x83N\x83g\x83t\x83@\x83" "C\x83\x8B \"%s\" \x82\xCC\x83w\x83" "b\x83_\x82\xAA\x88\xD9\x8F\xED";
// [L3DEffectManager::_LoadData] エフェクトファイル "%s" のバージョンが異常
inline constexpr char kTextDataBadVersion[] = "[L3DEffectManager::_LoadData] \x83G\x83t\x83" "F\x83N\x83g\x83t\x83@\x83" "C\x83\x8B \"%s\" \x82\xCC\x83o\x81[\x83W\x83\x87\x83\x93\x82\xAA\x88\xD9\x8F\xED";
// [L3DEffectManager::_LoadData] エフェクトファイル "%s" のバージョンが古すぎる
inline constexpr char kTextDataOldVersion[] = "[L3DEffectManager::_LoadData] \x83G\x83t\x83" "F\x83N\x83g\x83t\x83@\x83" "C\x83\x8B \"%s\" \x82\xCC\x83o\x81[\x83W\x83\x87\x83\x93\x82\xAA\x8C\xC3\x82\xB7\x82\xAC\x82\xE9";
// [L3DEffectManager::_LoadDataPart] エフェクトファイル "%s" 内でエラー発生
inline constexpr char kTextPartError[] = "[L3DEffectManager::_LoadDataPart] \x83G\x83t\x83" "F\x83N\x83g\x83t\x83@\x83" "C\x83\x8B \"%s\" \x93\xE0\x82\xC5\x83G\x83\x89\x81[\x94\xAD\x90\xB6";
// [L3DEffectManager::_LoadDataPart] 不明な種類%d
inline constexpr char kTextPartKind[] = "[L3DEffectManager::_LoadDataPart] \x95s\x96\xBE\x82\xC8\x8E\xED\x97\xDE%d";
// [L3DEffectManager::_CheckImage] エフェクトファイル "%s" 内でエラー発生
inline constexpr char kTextImageError[] = "[L3DEffectManager::_CheckImage] \x83G\x83t\x83" "F\x83N\x83g\x83t\x83@\x83" "C\x83\x8B \"%s\" \x93\xE0\x82\xC5\x83G\x83\x89\x81[\x94\xAD\x90\xB6";
// [L3DEffectManager::_CheckImage] root%d/part%dの%d個目のeventにおいて使用イメージが異常(%d/%u)
inline constexpr char kTextImagePart[] = "[L3DEffectManager::_CheckImage] root%d/part%d\x82\xCC%d\x8C\xC2\x96\xDA\x82\xCC" "event\x82\xC9\x82\xA8\x82\xA2\x82\xC4\x8Eg\x97p\x83" "C\x83\x81\x81[\x83W\x82\xAA\x88\xD9\x8F\xED(%d/%u)";
// [L3DEffectManager::_CheckImage] root%dの%d個目のeventにおいて使用イメージが異常(%d/%u)
inline constexpr char kTextImageRoot[] = "[L3DEffectManager::_CheckImage] root%d\x82\xCC%d\x8C\xC2\x96\xDA\x82\xCC" "event\x82\xC9\x82\xA8\x82\xA2\x82\xC4\x8Eg\x97p\x83" "C\x83\x81\x81[\x83W\x82\xAA\x88\xD9\x8F\xED(%d/%u)";
// [L3DEffectManager::_CheckModel] エフェクトファイル "%s" 内でエラー発生
inline constexpr char kTextModelError[] = "[L3DEffectManager::_CheckModel] \x83G\x83t\x83" "F\x83N\x83g\x83t\x83@\x83" "C\x83\x8B \"%s\" \x93\xE0\x82\xC5\x83G\x83\x89\x81[\x94\xAD\x90\xB6";
// [L3DEffectManager::_CheckModel] root%d/part%dの%d個目のeventにおいて使用モデルが異常(%d)
inline constexpr char kTextModelPart[] = "[L3DEffectManager::_CheckModel] root%d/part%d\x82\xCC%d\x8C\xC2\x96\xDA\x82\xCC" "event\x82\xC9\x82\xA8\x82\xA2\x82\xC4\x8Eg\x97p\x83\x82\x83" "f\x83\x8B\x82\xAA\x88\xD9\x8F\xED(%d)";
// [L3DEffectManager::_CheckModel] root%dの%d個目のeventにおいて使用モデルが異常(%d)
inline constexpr char kTextModelRoot[] = "[L3DEffectManager::_CheckModel] root%d\x82\xCC%d\x8C\xC2\x96\xDA\x82\xCC" "event\x82\xC9\x82\xA8\x82\xA2\x82\xC4\x8Eg\x97p\x83\x82\x83" "f\x83\x8B\x82\xAA\x88\xD9\x8F\xED(%d)";
// [L3DEffectManager::_TaskPart] パーツ番号が範囲外(%d/%d)
inline constexpr char kTextPartRange[] = "[L3DEffectManager::_TaskPart] \x83p\x81[\x83" "c\x94\xD4\x8D\x86\x82\xAA\x94\xCD\x88\xCD\x8AO(%d/%d)";
// [L3DEffectManager::_TaskPart] img番号が不正(%d/%d)
inline constexpr char kTextBadImage[] = "[L3DEffectManager::_TaskPart] img\x94\xD4\x8D\x86\x82\xAA\x95s\x90\xB3(%d/%d)";
// [L3DEffectManager::Draw] 未対応のblend(%d)
inline constexpr char kTextBadBlend[] = "[L3DEffectManager::Draw] \x96\xA2\x91\xCE\x89\x9E\x82\xCC" "blend(%d)";
// [L3DEffectManager::SetProp] システム定義ファイル "%s" のimage%uのテクスチャ番号が異常(%u/%u)
inline constexpr char kTextSysImageTexture[] = "[L3DEffectManager::SetProp] \x83V\x83X\x83" "e\x83\x80\x92\xE8\x8B`\x83t\x83@\x83" "C\x83\x8B \"%s\" \x82\xCCimage%u\x82\xCC\x83" "e\x83N\x83X\x83`\x83\x83\x94\xD4\x8D\x86\x82\xAA\x88\xD9\x8F\xED(%u/%u)";
// [L3DEffectManager::SetProp] システム定義ファイル "%s" のmodel%uのインデックスが異常(%u/%u)
inline constexpr char kTextSysModelIndex[] = "[L3DEffectManager::SetProp] \x83V\x83X\x83" "e\x83\x80\x92\xE8\x8B`\x83t\x83@\x83" "C\x83\x8B \"%s\" \x82\xCCmodel%u\x82\xCC\x83" "C\x83\x93\x83" "f\x83" "b\x83N\x83X\x82\xAA\x88\xD9\x8F\xED(%u/%u)";
// [L3DEffectManager::_TaskPart] root%d/part%dの生成が深すぎるため無視した
inline constexpr char kTextSpawnDepth[] = "[L3DEffectManager::_TaskPart] root%d/part%d\x82\xCC\x90\xB6\x90\xAC\x82\xAA\x90[\x82\xB7\x82\xAC\x82\xE9\x82\xBD\x82\xDF\x96\xB3\x8E\x8B\x82\xB5\x82\xBD";

}  // namespace l3detext
