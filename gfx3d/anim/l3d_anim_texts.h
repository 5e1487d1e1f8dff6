// The messages of the instances in code page 932, each with its text in a comment.
#pragma once

namespace l3dtext {

// [L3DAnimInstance::_Create] オブジェクトがない
inline constexpr char kTextAnimNoObject[] = "[L3DAnimInstance::_Create] \x83I\x83u\x83W\x83" "F\x83N\x83g\x82\xAA\x82\xC8\x82\xA2";
// [L3DAnimInstance::_Create] データがない
inline constexpr char kTextAnimNoData[] = "[L3DAnimInstance::_Create] \x83" "f\x81[\x83^\x82\xAA\x82\xC8\x82\xA2";
// [L3DPartInstance::_CreateBone] ボーンに対応する行列番号が見つからない
inline constexpr char kTextNoBoneSlot[] = "[L3DPartInstance::_CreateBone] \x83{\x81[\x83\x93\x82\xC9\x91\xCE\x89\x9E\x82\xB7\x82\xE9\x8Ds\x97\xF1\x94\xD4\x8D\x86\x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE7\x82\xC8\x82\xA2";
// [L3DPartInstance::GetMat] 指定されたマテリアルは見つかりません(%s)
inline constexpr char kTextNoMat[] = "[L3DPartInstance::GetMat] \x8Ew\x92\xE8\x82\xB3\x82\xEA\x82\xBD\x83}\x83" "e\x83\x8A\x83" "A\x83\x8B\x82\xCD\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1(%s)";
// [L3DPartInstance::GetBone] 指定されたボーンは見つかりません
inline constexpr char kTextNoBone[] = "[L3DPartInstance::GetBone] \x8Ew\x92\xE8\x82\xB3\x82\xEA\x82\xBD\x83{\x81[\x83\x93\x82\xCD\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1";
// [L3DPartInstance::GetMMap] 指定されたモーフマップがない
inline constexpr char kTextNoMMap[] = "[L3DPartInstance::GetMMap] \x8Ew\x92\xE8\x82\xB3\x82\xEA\x82\xBD\x83\x82\x81[\x83t\x83}\x83" "b\x83v\x82\xAA\x82\xC8\x82\xA2";
// [L3DPartInstance::_calcInterpolatedKey] モーションがない
inline constexpr char kTextKeyNoMotion[] = "[L3DPartInstance::_calcInterpolatedKey] \x83\x82\x81[\x83V\x83\x87\x83\x93\x82\xAA\x82\xC8\x82\xA2";
// [L3DPartInstance::_calcInterpolatedKey] モーションキーが異常(%u/%u)
inline constexpr char kTextKeyBad[] = "[L3DPartInstance::_calcInterpolatedKey] \x83\x82\x81[\x83V\x83\x87\x83\x93\x83L\x81[\x82\xAA\x88\xD9\x8F\xED(%u/%u)";
// [L3DObjectInstance::GetPartInstance] 指定されたパーツのインスタンスは存在しません
inline constexpr char kTextNoPartInstance[] = "[L3DObjectInstance::GetPartInstance] \x8Ew\x92\xE8\x82\xB3\x82\xEA\x82\xBD\x83p\x81[\x83" "c\x82\xCC\x83" "C\x83\x93\x83X\x83^\x83\x93\x83X\x82\xCD\x91\xB6\x8D\xDD\x82\xB5\x82\xDC\x82\xB9\x82\xF1";
// [L3DObjectInstance::CreateAnim] 指定されたアニメーション"%s"が見つかりません
inline constexpr char kTextNoAnim[] = "[L3DObjectInstance::CreateAnim] \x8Ew\x92\xE8\x82\xB3\x82\xEA\x82\xBD\x83" "A\x83j\x83\x81\x81[\x83V\x83\x87\x83\x93\x22%s\x22\x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1";
// [L3DAnimInstance::__CreateEvents] エフェクトデータが存在しない
inline constexpr char kTextEvNoEffect[] = "[L3DAnimInstance::__CreateEvents] \x83G\x83t\x83" "F\x83N\x83g\x83" "f\x81[\x83^\x82\xAA\x91\xB6\x8D\xDD\x82\xB5\x82\xC8\x82\xA2";
// [L3DAnimInstance::__CreateEvents] エフェクトデータが存在しない(%s)
inline constexpr char kTextEvNoEffectNamed[] = "[L3DAnimInstance::__CreateEvents] \x83G\x83t\x83" "F\x83N\x83g\x83" "f\x81[\x83^\x82\xAA\x91\xB6\x8D\xDD\x82\xB5\x82\xC8\x82\xA2(%s)";
// [L3DAnimInstance::__CreateEvents] setcollのnameが異常
inline constexpr char kTextEvBadColl[] = "[L3DAnimInstance::__CreateEvents] setcoll\x82\xCCname\x82\xAA\x88\xD9\x8F\xED";
// [L3DAnimInstance::__CreateEvents] 未対応のイベント種類(%d)
inline constexpr char kTextEvBadKind[] = "[L3DAnimInstance::__CreateEvents] \x96\xA2\x91\xCE\x89\x9E\x82\xCC\x83" "C\x83x\x83\x93\x83g\x8E\xED\x97\xDE(%d)";
// [L3DObjectInstance::_workEvent] 未対応のイベント種類(%d)
inline constexpr char kTextWorkBadKind[] = "[L3DObjectInstance::_workEvent] \x96\xA2\x91\xCE\x89\x9E\x82\xCC\x83" "C\x83x\x83\x93\x83g\x8E\xED\x97\xDE(%d)";
// [L3DObjectInstance::ForwardAnimFrame] 未対応の常駐イベント種類(%d)
inline constexpr char kTextResidentBadKind[] = "[L3DObjectInstance::ForwardAnimFrame] \x96\xA2\x91\xCE\x89\x9E\x82\xCC\x8F\xED\x92\x93\x83" "C\x83x\x83\x93\x83g\x8E\xED\x97\xDE(%d)";

}  // namespace l3dtext
