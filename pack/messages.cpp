/*
 * Holds the wording of what vorkel-pack reports, in English and Japanese, as one constant table
 * keyed by Msg. main hands the table to a Messages object through pack_messages; from then on the
 * rest of the program names a message by its Msg and passes only the arguments. Nothing ties those
 * arguments to the placeholders at compile time, so a text, its Japanese counterpart, the argument
 * list noted in pack/messages.h and the calls that use the message have to be changed together.
 */
#include "pack/messages.h"

namespace vorkel::pack {
namespace {

using frontend::MessageText;

// Msg is a scoped enum and does not convert to int by itself, while the rows below store plain
// numbers. The function is constexpr because the table it fills is. Msg gives no explicit values,
// so CannotReadSource is 0, NoPalettes 1 and so on; an enumerator put in the middle shifts the
// later numbers, which does no harm here since each row works its number out from the name.
constexpr int id(Msg m) { return static_cast<int>(m); }

// Each row is a message's number, its English text and its Japanese text, and the rows stand in
// the order of Msg. The placeholders carry no number or name, so both languages must have as many
// of them and use the arguments in the same order; a translation has to be phrased around that.
// WrongSize given a picture, 320, 200, 320 and 240 reads "the picture is 320 x 200, it must be 320
// x 240". Pairs such as Rebuilt and WouldRebuild, LeftAlone and WouldLeaveAlone, or Summary and
// DrySummary are picked by one call with one argument list, so their placeholders must match too.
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
    {id(Msg::UnusableName), "{}: not rebuilt: {}", "{}: 作り直しません: {}"},
    {id(Msg::CannotReadPicture), "{}: cannot use this picture: {}", "{}: この画像は使えません: {}"},
    {id(Msg::PictureChanged), "{}: changed while it was being packed; not rebuilt",
     "{}: 作り直しの途中で変更されたため作り直しません"},
    {id(Msg::WrongSize), "{}: the picture is {} x {}, it must be {} x {}",
     "{}: 画像が {} x {} です。{} x {} でなければなりません"},
    {id(Msg::PaletteNotStored),
     "{}: palette entry {} differs from the colours the frame was extracted with, but {} stores no palette of its "
     "own and the frame does not copy that entry from the palette files (only the entries it copies can change)",
     "{}: パレットの {} 番が取り出したときの色と違いますが、{} は自分のパレットを持っていません "
     "(フレームの色はパレットファイルから来ます。書き戻せるのはフレームがそこからコピーした色だけです)"},
    {id(Msg::ColourNotStorable),
     "{}: palette entry {} is {}, which the palette files cannot store (each channel must be a multiple of 8, "
     "0 to 248); nothing written",
     "{}: パレットの {} 番が {} ですが、パレットファイルにはこの色を格納できません (各チャンネルは 0 から 248 の "
     "8 の倍数)。書きませんでした"},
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
    {id(Msg::NoPieceThere),
     "{}: {} pixel ({}, {}) is {}, but no piece of the frame lies there, so it can only be 0; nothing written",
     "{}: {} の画素 ({}, {}) が {} ですが、そこにはフレームのどの部品もないため 0 にしかできません。書きませんでした"},
    {id(Msg::OutsideSubPalette),
     "{}: {} pixel ({}, {}) is {}, not a colour of the piece that shows it (0 or {} to {}); nothing written",
     "{}: {} の画素 ({}, {}) が {} ですが、そこを表示する部品の色ではありません (0 か {} から {})。書きませんでした"},
    {id(Msg::SharedPixelDiffers),
     "{}: {} pixel ({}, {}) is {} and {} pixel ({}, {}) is {}, but both show the same stored pixel of a shared "
     "piece; nothing written",
     "{}: {} の画素 ({}, {}) は {}、{} の画素 ({}, {}) は {} ですが、どちらも共有部品の同じ画素を表示しています。"
     "書きませんでした"},
    {id(Msg::PixelNotStored),
     "{}: {} pixel ({}, {}) is {}, but the piece there shows a pixel the archive does not store (left from an "
     "earlier segment or chunk, directory bytes, or past its data); nothing written",
     "{}: {} の画素 ({}, {}) が {} ですが、そこの部品が表示する画素はアーカイブに格納されていません "
     "(前のセグメントやチャンクの残り、ディレクトリのバイト、データの後ろ)。書きませんでした"},
    {id(Msg::FramesDisagree),
     "{}: drawn again from the rebuilt file, {} would change: {} pixel ({}, {}) shows {} instead of {} (a piece "
     "shared with an edited frame must be edited alike in every frame that shows it); nothing written",
     "{}: 作り直したファイルから描き直すと {} が変わってしまいます: {} の画素 ({}, {}) が {} になります ({} のはず)。"
     "共有部品はそれを表示するすべてのフレームで同じように編集してください。書きませんでした"},
    {id(Msg::TooManyFrames),
     "{}: at least {} frames, more than --max-frames {} allows; not rebuilt (raise --max-frames to pack it)",
     "{}: フレームが {} 個以上あり --max-frames {} の上限を超えるため作り直しません (作り直すには --max-frames "
     "を上げてください)"},
    {id(Msg::ColoursDisagree),
     "{}: the colour word at offset {} is shown by {} as entry {} {} and by {} as entry {} {}; every picture that "
     "shows a stored colour must show it alike; nothing written",
     "{}: オフセット {} の色は {} の {} 番では {}、{} の {} 番では {} です。格納された色を表示するすべての画像で"
     "同じにしてください。書きませんでした"},
    {id(Msg::ColourNotInFile),
     "{}: the colour word at offset {} ({} palette entry {}) lies beyond the end of the file; nothing written",
     "{}: オフセット {} の色 ({} のパレット {} 番) はファイルの終わりより後ろにあります。書きませんでした"},
    {id(Msg::VerifyColour), "{}: drawn again with the new colours, {} differs in palette entry {}; nothing written",
     "{}: 新しい色で描き直すと {} のパレットの {} 番が違います。書きませんでした"},
    {id(Msg::CannotReadPalette), "{}: cannot read the palette file: {}; nothing written",
     "{}: パレットファイルを読めません: {}。書きませんでした"},
    {id(Msg::NotIndexed),
     "{}: not saved with an 8-bit palette, so it has no palette entries to read (--match index); "
     "--match auto or colour matches its colours to the palette it was extracted with",
     "{}: 8 ビットのパレットで保存されていないため、パレット番号を読めません (--match index)。"
     "--match auto か colour なら色を取り出したときのパレットに合わせます"},
    {id(Msg::ColourNotAllowed),
     "{}: pixel ({}, {}) is {}, which is none of the colours it can take there; the nearest are entries {}; "
     "nothing written",
     "{}: 画素 ({}, {}) の色 {} はそこで使える色のどれでもありません。近いのはパレット {} 番です。書きませんでした"},
    {id(Msg::PartlyTransparent),
     "{}: pixel ({}, {}) is partly transparent (alpha {}); a pixel must be opaque or fully transparent (0); "
     "nothing written",
     "{}: 画素 ({}, {}) が半透明です (アルファ {})。画素は不透明か完全な透明 (0) でなければなりません。"
     "書きませんでした"},
    {id(Msg::ReadTrueColour), "{}: saved as true colour; its colours are matched to the palette it was extracted with",
     "{}: フルカラーで保存されています。色を取り出したときのパレットに合わせます"},
    {id(Msg::ReadTrueColourAlpha),
     "{}: saved as true colour with transparency; its colours are matched to the palette it was extracted with",
     "{}: 透明度付きのフルカラーで保存されています。色を取り出したときのパレットに合わせます"},
    {id(Msg::ReadGrey), "{}: saved in shades of grey; its colours are matched to the palette it was extracted with",
     "{}: グレースケールで保存されています。色を取り出したときのパレットに合わせます"},
    {id(Msg::ReadGreyAlpha),
     "{}: saved in shades of grey with transparency; its colours are matched to the palette it was extracted with",
     "{}: 透明度付きのグレースケールで保存されています。色を取り出したときのパレットに合わせます"},
    {id(Msg::ReadFewerBits),
     "{}: saved with a palette of {} bits a pixel; its colours are matched to the palette it was extracted with",
     "{}: 1 画素 {} ビットのパレットで保存されています。色を取り出したときのパレットに合わせます"},
    {id(Msg::ReadByColour), "{}: read by its colours (--match colour), matched to the palette it was extracted with",
     "{}: 色で読みます (--match colour)。取り出したときのパレットに合わせます"},
    {id(Msg::ReadInstead),
     "{}: its palette entries cannot be stored where they are (was its palette saved in another order?); its "
     "colours are matched to the palette it was extracted with instead",
     "{}: パレット番号がその場所に書けません (パレットの順番が変わって保存されたのでは)。代わりに色を"
     "取り出したときのパレットに合わせます"},
    {id(Msg::ReadByIndex), "{}: read by its palette entries", "{}: パレット番号で読みます"},
    {id(Msg::UnmatchedPicture),
     "{}: no picture of SOURCE has this name, so it is not used (keep the names vorkel-extract gave)",
     "{}: SOURCE のどの画像もこの名前ではないため使いません (vorkel-extract が付けた名前のままにしてください)"},
    {id(Msg::WouldRebuild), "{}: would be rebuilt; changed: {}", "{}: 作り直されます。変更: {}"},
    {id(Msg::DrySummary), "{} files would be rebuilt, {} unchanged, {} refused (nothing written)",
     "{} ファイルが作り直されます。変更なし {}、拒否 {} (何も書いていません)"},
    {id(Msg::WouldLeaveAlone), "{}: exists already, would be left alone (--overwrite replaces it)",
     "{}: 既にあるためそのままにされます (--overwrite で置き換え)"},
    {id(Msg::WouldRecolour), "{}: the colour word at offset {} (word {}) would go from {} to {}; {} frames show it: {}",
     "{}: オフセット {} の色 (語 {}) が {} から {} に変わります。表示するフレーム {} 個: {}"},
};

}  // namespace

// The span refers to the table itself and copies nothing. That holds for as long as the program
// runs, because kTexts is a constant at namespace scope; a table local to a function without
// `static` would leave the caller with a dangling span. The length comes from the array, so a new
// row needs no count changed here. This is also the one way to the table from other sources, since
// kTexts sits in an unnamed namespace.
std::span<const frontend::MessageText> pack_messages() { return kTexts; }

}  // namespace vorkel::pack
