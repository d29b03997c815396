/*
 * Holds the user-visible texts of an extraction run as one constant table, each message id paired
 * with its English and its Japanese wording, and hands the table out as a read-only view. Nothing
 * is formatted or chosen by language here: a caller takes the view, finds the row for its
 * ExtractMsg value and fills in the {} places itself.
 */
#include "frontend/extract_messages.h"

namespace vorkel::frontend {
namespace {

// The {} places carry no numbers, so values go in from left to right and both wordings of a row
// must take them in the same order: for TooManyFrames, the values a.bin, 1001 and 1000 give
// "a.bin: at least 1001 frames, more than --max-frames 1000 allows". Rows stand in the order of
// ExtractMsg, and a new enumerator needs a row here, as the array takes its length from the rows
// and would compile without it. Where a text is split over two literals, the space ending the
// first keeps the words apart.
constexpr MessageText kTexts[] = {
    {static_cast<int>(ExtractMsg::CannotReadSource), "cannot read the source {}: {}", "ソース {} を読めません: {}"},
    {static_cast<int>(ExtractMsg::NoPalettes), "the palette files PAL.BIN and 0 are not both in {}: {}",
     "{} にパレットファイル PAL.BIN と 0 がそろっていません: {}"},
    {static_cast<int>(ExtractMsg::CannotMakeOutdir), "cannot use the output directory {}: {}",
     "出力ディレクトリ {} を使えません: {}"},
    {static_cast<int>(ExtractMsg::OutdirIsSource),
     "the output directory {} is SOURCE itself; SOURCE is never written to",
     "出力ディレクトリ {} は SOURCE そのものです。SOURCE には書き込みません"},
    {static_cast<int>(ExtractMsg::OutdirInSource),
     "the output directory {} lies inside SOURCE; SOURCE is never written to",
     "出力ディレクトリ {} は SOURCE の中にあります。SOURCE には書き込みません"},
    {static_cast<int>(ExtractMsg::CannotReadInput), "{}: cannot read: {}", "{}: 読めません: {}"},
    {static_cast<int>(ExtractMsg::ReadError), "{}: read error, pictures not written",
     "{}: 読み込みエラーのため画像を書きませんでした"},
    {static_cast<int>(ExtractMsg::LeftAlone),
     "{}: {} output file(s) exist already, left alone (--overwrite replaces them, --skip-existing skips them quietly)",
     "{}: 既存の出力ファイル {} 個をそのままにしました (--overwrite で置き換え、--skip-existing で黙って飛ばします)"},
    {static_cast<int>(ExtractMsg::WriteFailed), "{}: cannot write: {}", "{}: 書けません: {}"},
    {static_cast<int>(ExtractMsg::OutputIsReadFrom),
     "{}: cannot write: a file this run reads from, which is never written to",
     "{}: 書けません: この実行が読み込むファイルには書き込みません"},
    {static_cast<int>(ExtractMsg::SameOutputs), "{}: gives the same output names as {}, left out",
     "{}: {} と同じ出力名になるため飛ばしました"},
    {static_cast<int>(ExtractMsg::SheetTooLarge), "{}: sprite sheet too large, not written",
     "{}: スプライトシートが大きすぎるため書きませんでした"},
    {static_cast<int>(ExtractMsg::AnimationTooLarge), "{}: animation too large, not written",
     "{}: アニメーションが大きすぎるため書きませんでした"},
    {static_cast<int>(ExtractMsg::AnimationFailed), "{}: animation not written: {}",
     "{}: アニメーションを書きませんでした: {}"},
    {static_cast<int>(ExtractMsg::TooManyFrames),
     "{}: at least {} frames, more than --max-frames {} allows; nothing written for it (raise --max-frames to convert "
     "it)",
     "{}: フレームが {} 個以上あり --max-frames {} の上限を超えるため何も書きませんでした (変換するには --max-frames "
     "を上げてください)"},
    {static_cast<int>(ExtractMsg::CannotListDir), "{}: cannot read the directory: {}",
     "{}: ディレクトリを読めません: {}"},
    {static_cast<int>(ExtractMsg::Interrupted), "interrupted: no half-written file is left",
     "中断しました: 書きかけのファイルは残していません"},
    {static_cast<int>(ExtractMsg::Summary),
     "{} files: {} converted, {} failed; {} pictures written; {} existing output files left alone",
     "{} ファイル: 変換 {}、失敗 {}。画像 {} 枚を書きました。既存の出力ファイル {} 個はそのままです"},
    {static_cast<int>(ExtractMsg::WouldLeaveAlone),
     "{}: {} output file(s) exist already, would be left alone (--overwrite replaces them, --skip-existing skips "
     "them quietly)",
     "{}: 既存の出力ファイル {} 個はそのままにされます (--overwrite で置き換え、--skip-existing で黙って飛ばします)"},
};

}  // namespace

// The span points into kTexts without copying; the array has static storage, so the view stays
// valid for the whole run and its length follows the table.
std::span<const MessageText> extract_messages() { return kTexts; }

}  // namespace vorkel::frontend
