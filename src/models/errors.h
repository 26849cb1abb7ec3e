// The error kinds of the converter.
//
// Every failure is raised where it is seen, as one of these types, and caught once at the
// program entry, which writes the fatal error report from kind(), what() and where(). They are
// the types of the public C++ interface (velmora/velmora.hpp), so that a program using the
// library catches what the library raises.
//
// The kind names, the messages and every console line of the program are its fixed
// interface, which users and their scripts match letter for letter: they are kept on purpose
// as they stand, "To many vertices" with its misspelling among them, and are not to be mended.
#pragma once

#include "velmora/velmora.hpp"

namespace models {

using velmora::current_code_address;
using velmora::EConvertError;
using velmora::EInOutError;
using velmora::EInvalidArchive;
using velmora::EInvalidArgument;
using velmora::EInvalidImage;
using velmora::EInvalidModel;
using velmora::EInvalidOp;
using velmora::EOutOfMemory;
using velmora::EOverflow;
using velmora::Error;

}  // namespace models
