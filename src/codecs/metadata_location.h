// Taking the place a photo was taken out of what it says about itself, for copies
// that go on the web, while the camera, the date, the orientation and everything else
// stay. Plain functions on plain data; any thread (one record on one thread at a time).
//
// Every block is edited where it lies rather than parsed and written anew, so the
// bytes nobody meant to change stay as they were. What cannot be checked is not
// trusted: a block that cannot be taken apart far enough to prove that no location is
// left in it is left out of the copy whole, with a note in the record saying so.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/photo_metadata.h"

// Leaves out of `metadata` every place name and position it knows of:
//  - EXIF: the GPS directory (its link in IFD0, or in any directory reachable from it,
//    is removed and the directory's bytes are cleared), XMP, IPTC or Photoshop
//    records stored inside the EXIF block's directories, and the maker note of the
//    makers whose maker notes can name a place (with a note saying so);
//  - XMP: exif:GPS*, photoshop:City, State and Country, Iptc4xmpCore:Location and
//    CountryCode, Iptc4xmpExt:LocationCreated and LocationShown, drone-dji:Gps*, as
//    attributes or elements (whatever prefix the packet binds to those namespaces);
//    extended XMP that names any of them is left out whole (its parts are signed by
//    a digest of the whole, so they cannot be edited);
//  - IPTC in the Photoshop blocks: datasets 2:26 and 2:27 (content location), 2:90
//    City, 2:92 Sub-location, 2:95 Province/State, 2:100 Country code and 2:101
//    Country; the IPTC digest goes with any change (it would no longer match), and
//    XMP and EXIF stored as Photoshop resources are edited as above;
//  - PNG text holding a raw EXIF, IPTC or XMP profile ("Raw profile type exif" ...).
// The colour profile, comments and the other text stay. Each block left out whole
// (it could not be checked) adds a note to metadata.notes, which the batch reports
// with the photo; an edit that only removes location adds none.
void StripLocation(PhotoMetadata& metadata);

// The EXIF part alone: removes the GPS directory from an EXIF block (a TIFF header and
// its directories) and true, with `changed` (when asked) saying whether it held one; or
// false, with the reason, when the block cannot be checked (no TIFF header, IFD0
// outside the block, directories that loop without end). Only the removed entries and
// the bytes of what was removed change; on false the block is unchanged. The maker
// note stays byte for byte: it is the camera maker's private record, which users keep
// location-free copies for, and no reader can tell its fields apart from outside.
bool StripExifLocation(std::vector<uint8_t>& exif, bool* changed, std::string* reason);

// The XMP part alone: true with the location properties removed (`changed` when asked
// says whether there were any); false, with the packet unchanged and the reason, when
// the packet's markup breaks off where a location property might lie.
bool StripXmpLocation(std::vector<uint8_t>& xmp, bool* changed, std::string* reason);

// True when the packet names a location property (or cannot be read far enough to
// tell), as StripXmpLocation would remove it.
bool XmpNamesLocation(const std::string& xmp);
