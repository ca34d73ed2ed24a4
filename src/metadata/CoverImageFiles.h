// What kind of image a cover file holds, by its first bytes: the PNG signature, or a JPEG stream
// (FF D8 FF: the start of image and the first segment's marker, whatever that segment is). The
// stream tests leave the file position where it was. Any thread.
#pragma once

#include <cstdio>
#include <string_view>

bool IsPngStream(std::FILE* file);
bool IsJpegStream(std::FILE* file);
// Open the file "rb" and test it; false when it does not open.
bool IsPngFile(std::u16string_view path);
bool IsJpegFile(std::u16string_view path);
// The extension a copy of the image file takes: ".jpg" for a JPEG, else ".png" for a PNG, else none.
std::u16string_view CoverFileExtension(std::u16string_view path);
