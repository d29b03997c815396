// vorkel-extract's message catalog, here in frontend/ so that the page
// (web/) gives a bad file the same reasons.
#pragma once

#include <span>

#include "frontend/messages.h"

namespace vorkel::frontend {

enum class ExtractMsg {
    CannotReadSource,   // {path} {reason}
    NoPalettes,         // {path} {reason}: PAL.BIN or 0 missing or unreadable
    CannotMakeOutdir,   // {path} {reason}
    OutdirIsSource,     // {path}
    OutdirInSource,     // {path}
    CannotReadInput,    // {path} {reason}
    ReadError,          // {path}
    LeftAlone,          // {input path} {count}
    WriteFailed,        // {path} {reason}
    OutputIsReadFrom,   // {path}: a file the run reads from stands there
    SameOutputs,        // {path} {other}
    SheetTooLarge,      // {path}
    AnimationTooLarge,  // {path}
    AnimationFailed,    // {path} {reason}
    TooManyFrames,      // {path} {frames counted} {limit}: counting stops past the limit
    CannotListDir,      // {path} {reason}
    Interrupted,
    Summary,  // {files} {pictures} {failed} {left}
    // --dry-run.
    WouldLeaveAlone,  // {input path} {count}
};

std::span<const MessageText> extract_messages();

}  // namespace vorkel::frontend
