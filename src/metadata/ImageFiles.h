// The tests by which a file's contents are taken for a cover image: a PNG by its signature, a JPEG
// by its JFIF header. Both stream tests leave the file where it stood. Any thread.
#pragma once

#include <cstdio>

// The next 8 bytes are the PNG signature.
bool IsPngStream(std::FILE* file);
// The next 11 bytes are FF D8 FF E0, two bytes of length, "JFIF" and a zero byte.
bool IsJpegStream(std::FILE* file);
// The file opens for reading and is a PNG or a JPEG by the tests above.
bool IsImageFile(const char16_t* path);
