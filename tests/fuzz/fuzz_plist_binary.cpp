// libFuzzer harness for the binary property-list reader: any input ends in a value or a
// PropertyListError; every other exception, crash, hang or sanitizer report is a finding. Whatever
// the direct reader vouches for, libplist must read the same way; libplist's path is always run too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "KestrixKit/PropertyList/DirectBinaryReader.h"
#include "KestrixKit/PropertyList/LibplistCodec.h"
#include "KestrixKit/PropertyList/PropertyList.h"
#include "tests/fuzz/FuzzRoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrix::PropertyList;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    kestrix::fuzz::checkReaders(bytes, readBinaryDirect, readBinaryWithLibplist);
    return 0;
}
