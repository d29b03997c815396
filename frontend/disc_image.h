// Disc images read in place: an ISO 9660 file, a raw BIN image given
// directly, or a CUE sheet and the BIN it names. Three parts, each with how
// it works at its top:
// - track detection (image_track.h): which file holds the data track, where
//   it may start in it and how its sectors are stored;
// - the sector reader (sector_reader.h): the data track as 2048-byte
//   sectors, wherever the track starts and however its file system counts;
// - the ISO walk (iso_walk.h): the file system's files, listed and read
//   through libarchive.
// Every read stays inside the image file, whatever its directory says.
#pragma once

#include "frontend/image_track.h"
#include "frontend/iso_walk.h"
#include "frontend/sector_reader.h"
