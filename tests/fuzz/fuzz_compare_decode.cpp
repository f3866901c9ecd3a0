// libFuzzer harness for compare-output decoding: any input ends in a result or malformedOutput,
// and whatever the direct XML reader accepts, the general property-list reader reads the same way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "KestrixKit/BackupTool/TMUtilError.h"
#include "KestrixKit/Comparison/CompareXMLReader.h"
#include "KestrixKit/Comparison/TMUtilCompare.h"
#include "KestrixKit/PropertyList/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrix;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> roots{"/b/1.backup", "/b/2.backup"};
    try {
        TMUtilCompare::decode(bytes, roots, "id");
    } catch (const TMUtilError& e) {
        if (e.kind() != TMUtilError::Case::malformedOutput) std::abort();
    }
    auto direct = TMUtilCompare::readCompareXML(bytes, TMUtilCompare::RecordBuilder(roots, "id"));
    if (!direct) return 0;
    try {
        if (TMUtilCompare::decodeValue(PropertyList::read(bytes), roots, "id") != *direct) std::abort();
    } catch (const Error&) {
        std::abort();  // the direct reader accepted what the general reader refuses
    }
    return 0;
}
