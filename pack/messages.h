// vorkel-pack's message catalog.
#pragma once

#include <span>

#include "frontend/messages.h"

namespace vorkel::pack {

enum class Msg {
    CannotReadSource,   // {path} {reason}
    NoPalettes,         // {path} {reason}
    CannotReadEdited,   // {path} {reason}
    CannotMakeOutdir,   // {path} {reason}
    OutdirIsSource,     // {path}
    OutdirInSource,     // {path}
    CannotListDir,      // {path} {reason}
    SameOutputs,        // {path} {other}
    CannotReadInput,    // {path} {reason}
    InputTooLarge,      // {path} {MiB}
    UnusableName,       // {path} {reason}: its folder's name cannot be one below EDITED or OUTDIR
    CannotReadPicture,  // {picture} {reason}
    PictureChanged,     // {picture}: read again, it no longer gives the picture compared
    WrongSize,          // {picture} {w} {h} {expected w} {expected h}
    PaletteNotStored,   // {picture} {entry} {file}
    ColourNotStorable,  // {picture} {entry} {colour}
    PaletteBeyondFile,  // {picture} {entry}
    PixelBeyondFile,    // {picture} {x} {y}
    CannotPackKind,     // {file} {kind} {pictures}
    TitleTooLarge,      // {file} {bytes}
    OpeningGrows,       // {file} {bytes}
    ZeroOverNonZero,    // {picture} {x} {y}
    CannotEncode,       // {file} {reason}
    VerifyPixel,        // {file} {picture} {x} {y}
    VerifyPalette,      // {file} {picture} {entry}
    VerifyCount,        // {file} {count} {expected}
    Rebuilt,            // {output} {pictures}
    LeftAlone,          // {output}
    WriteFailed,        // {output} {reason}
    Interrupted,
    OutputIsReadFrom,  // {output}: a file the run reads from stands there
    Summary,           // {rebuilt} {unchanged} {refused}
    // GAL and TIBI frames.
    NoPieceThere,        // {file} {picture} {x} {y} {value}
    OutsideSubPalette,   // {file} {picture} {x} {y} {value} {first allowed} {last allowed}
    SharedPixelDiffers,  // {file} {picture} {x} {y} {value} {other picture} {x} {y} {value}
    PixelNotStored,      // {file} {picture} {x} {y} {value}
    FramesDisagree,      // {file} {pictures} {picture} {x} {y} {shown} {wanted}
    TooManyFrames,       // {file} {frames counted} {limit}: counting stops past the limit
    // Frame colours put back into the palette files.
    ColoursDisagree,    // {palette file} {offset} {picture} {entry} {colour} {other picture} {entry} {colour}
    ColourNotInFile,    // {palette file} {offset} {picture} {entry}: the word lies past the file's end
    VerifyColour,       // {palette file} {picture} {entry}
    CannotReadPalette,  // {palette file} {reason}
    // Edited pictures read by their colours.
    NotIndexed,           // {picture}: --match index, but the picture has no 8-bit entries
    ColourNotAllowed,     // {picture} {x} {y} {colour} {nearest entries}
    PartlyTransparent,    // {picture} {x} {y} {alpha}
    ReadTrueColour,       // {picture}
    ReadTrueColourAlpha,  // {picture}
    ReadGrey,             // {picture}
    ReadGreyAlpha,        // {picture}
    ReadFewerBits,        // {picture} {bits}
    ReadByColour,         // {picture}: 8-bit indexed, --match colour
    ReadInstead,          // {picture}: 8-bit indexed, its entries not storable, its colours are
    ReadByIndex,          // {picture}: --dry-run only
    UnmatchedPicture,     // {picture}: in a folder of pictures looked up, but no picture of SOURCE
    // --dry-run.
    WouldRebuild,     // {output} {pictures}
    DrySummary,       // {would be rebuilt} {unchanged} {refused}
    WouldLeaveAlone,  // {output}
    WouldRecolour,    // {palette file} {offset} {word} {old colour} {new colour} {frames} {pictures}
};

std::span<const frontend::MessageText> pack_messages();

}  // namespace vorkel::pack
