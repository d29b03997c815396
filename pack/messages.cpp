#include "pack/messages.h"

namespace vorkel::pack {
namespace {

using frontend::MessageText;

constexpr int id(Msg m) { return static_cast<int>(m); }

constexpr MessageText kTexts[] = {
    {id(Msg::CannotReadSource), "cannot read the source {}: {}", "ソース {} を読めません: {}"},
    {id(Msg::NoPalettes), "the palette files PAL.BIN and 0 are not both in {}: {}",
     "{} にパレットファイル PAL.BIN と 0 がそろっていません: {}"},
    {id(Msg::CannotReadEdited), "cannot read the edited pictures {}: {}", "編集済みの画像 {} を読めません: {}"},
    {id(Msg::CannotMakeOutdir), "cannot use the output directory {}: {}", "出力ディレクトリ {} を使えません: {}"},
    {id(Msg::OutdirIsSource), "the output directory {} is SOURCE itself; SOURCE is never written to",
     "出力ディレクトリ {} は SOURCE そのものです。SOURCE には書き込みません"},
    {id(Msg::OutdirInSource), "the output directory {} lies inside SOURCE; SOURCE is never written to",
     "出力ディレクトリ {} は SOURCE の中にあります。SOURCE には書き込みません"},
    {id(Msg::CannotListDir), "{}: cannot read the directory: {}", "{}: ディレクトリを読めません: {}"},
    {id(Msg::SameOutputs), "{}: gives the same file as {}, left out", "{}: {} と同じファイルになるため飛ばしました"},
    {id(Msg::CannotReadInput), "{}: cannot read: {}", "{}: 読めません: {}"},
    {id(Msg::InputTooLarge), "{}: larger than {} MiB, more than any file on a disc; not rebuilt",
     "{}: {} MiB より大きく、ディスク上のどのファイルよりも大きいため作り直しません"},
    {id(Msg::CannotReadPicture), "{}: cannot use this picture: {}", "{}: この画像は使えません: {}"},
    {id(Msg::WrongSize), "{}: the picture is {} x {}, it must be {} x {}",
     "{}: 画像が {} x {} です。{} x {} でなければなりません"},
    {id(Msg::PaletteNotStored), "{}: palette entry {} differs, but {} stores no palette of its own",
     "{}: パレットの {} 番が違いますが、{} は自分のパレットを持っていません"},
    {id(Msg::PaletteBeyondFile), "{}: palette entry {} differs, but it lies beyond the end of the file",
     "{}: パレットの {} 番が違いますが、ファイルの終わりより後ろにあります"},
    {id(Msg::PixelBeyondFile), "{}: pixel ({}, {}) differs, but it lies beyond the end of the file",
     "{}: 画素 ({}, {}) が違いますが、ファイルの終わりより後ろにあります"},
    {id(Msg::CannotPackKind), "{}: {} files cannot be packed; changed: {}",
     "{}: {} ファイルは書き戻せません。変更: {}"},
    {id(Msg::TitleTooLarge), "{}: the packed screen does not fit before the palette at 0xB000: {} bytes too large",
     "{}: 圧縮した画面が 0xB000 のパレットの前に収まりません: {} バイト大きすぎます"},
    {id(Msg::OpeningGrows), "{}: the rebuilt file is {} bytes larger than the original (--allow-grow allows it)",
     "{}: 作り直したファイルが元より {} バイト大きくなります (--allow-grow で許可)"},
    {id(Msg::ZeroOverNonZero),
     "{}: pixel ({}, {}) is 0 where the screen before is not; a 0 shows the screen before, so it cannot be stored",
     "{}: 画素 ({}, {}) が 0 ですが前の画面はそうではありません。0 は前の画面を見せるため書けません"},
    {id(Msg::CannotEncode), "{}: cannot pack: {}", "{}: 圧縮できません: {}"},
    {id(Msg::VerifyPixel), "{}: converted again, {} differs at pixel ({}, {}); nothing written",
     "{}: 変換し直すと {} の画素 ({}, {}) が違います。書きませんでした"},
    {id(Msg::VerifyPalette), "{}: converted again, {} differs in palette entry {}; nothing written",
     "{}: 変換し直すと {} のパレットの {} 番が違います。書きませんでした"},
    {id(Msg::VerifyCount), "{}: converted again, it gives {} pictures instead of {}; nothing written",
     "{}: 変換し直すと画像が {} 枚になります ({} 枚のはず)。書きませんでした"},
    {id(Msg::Rebuilt), "{}: rebuilt; changed: {}", "{}: 作り直しました。変更: {}"},
    {id(Msg::LeftAlone), "{}: exists already, left alone (--overwrite replaces it)",
     "{}: 既にあるためそのままにしました (--overwrite で置き換え)"},
    {id(Msg::WriteFailed), "{}: cannot write: {}", "{}: 書けません: {}"},
    {id(Msg::Interrupted), "interrupted: the files rebuilt so far are whole, no half-written file is left",
     "中断しました: ここまでに作り直したファイルは完全で、書きかけのファイルは残していません"},
    {id(Msg::OutputIsReadFrom), "{}: cannot write: a file this run reads from, which is never written to",
     "{}: 書けません: この実行が読み込むファイルには書き込みません"},
    {id(Msg::Summary), "{} files rebuilt, {} unchanged, {} refused",
     "{} ファイルを作り直しました。変更なし {}、拒否 {}"},
};

}  // namespace

std::span<const frontend::MessageText> pack_messages() { return kTexts; }

}  // namespace vorkel::pack
