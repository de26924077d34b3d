// A package description (before the first NUL byte) validated against an
// inventory (after it) on a fixed machine. Every stage runs as in
// validate_package, and the validation.xml written from the result must read
// back as well-formed XML.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "current_directory.h"
#include "qr_action_invoker/qr_validation_module/validate_package.h"
#include "qr_action_invoker/qr_validation_module/validation_stages.h"
#include "qr_context_evaluator/document_reader/xml_pull_reader.h"
#include "qr_context_evaluator/inventory/inventory_reader.h"
#include "qr_context_evaluator/package_update_elements/package_reader.h"
#include "util/file_io.h"

namespace
{

// validation.xml is written into the current directory: each input works in a
// private one, and the fuzzer's own relative paths (corpus, artifacts) stay
// valid between inputs.
const std::string& private_folder()
{
    static const testsupport::TempDir dir;
    return dir.path();
}

bool well_formed(const std::string& text)
{
    XmlPullReader reader(text);
    for (;;) {
        switch (reader.next()) {
        case XmlPullReader::Event::EndOfDocument:
            return true;
        case XmlPullReader::Event::Error:
            return false;
        default:
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    testsupport::CurrentDirectory in(private_folder());
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\0');
    ValidationState state;
    state.package = parse_package_description(input.substr(0, cut));
    if (cut != std::string_view::npos) {
        std::string err;
        if (auto inventory = parse_inventory_document(input.substr(cut + 1), &err))
            state.inventory = std::move(*inventory);
    }
    state.smbios = {"2.1.3", "0x04AB", "ABC1234", "PowerBox R750", "Vorn", "Vorn"};
    if (size % 3 == 0)
        state.fqdd_filter = {"nic.slot.1"};
    run_validation_stages(state);
    write_validation_xml(state);
    auto written = util::read_file("validation.xml");
    if (!written || !well_formed(*written))
        std::abort();
    return 0;
}
