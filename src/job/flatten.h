// Making a picture fit for a copy in a format that keeps no transparency (JPEG, and
// BMP as we write it) or, for JPEG, no palette: transparency is laid over white, so the
// copy does not show whatever colour the transparent pixels happen to hold (mostly
// black), and a palette picture becomes true colour where the format needs it.
//
// A plain function on the caller's image; any thread.
#pragma once

class CRasterImage;

// In place where it can be: the alpha plane of a 24-bit picture is blended into its
// pixels and dropped; a palette's alpha and the transparent index are blended into the
// palette. A palette picture with an alpha plane, or one that must become true colour
// (true_colour, unless its palette is grey and opaque), is redrawn at 24 bits keeping
// its resolution. False (picture unchanged) when memory runs out.
bool FlattenOntoWhite(CRasterImage& image, bool true_colour);
