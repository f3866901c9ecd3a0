// libFuzzer harness for the binary property-list reader: any input ends in a value or a
// PropertyListError; every other exception, crash, hang or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "KestrixKit/PropertyList/PropertyList.h"
#include "tests/fuzz/FuzzRoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrix::PropertyList;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::optional<Value> value;
    try {
        value = readBinary(bytes);
    } catch (const PropertyListError&) {
        return 0;
    }
    kestrix::fuzz::checkRoundTrip(*value);
    return 0;
}
