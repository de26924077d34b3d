// parse_package_xml: the package description, from the archive in release
// mode and from "package.xml" in the current directory in debug mode.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <optional>

#include "qr_common_utility/kit_archive.h"
#include "qr_common_utility/own_executable.h"
#include "qr_common_utility/release_mode.h"
#include "qr_context_evaluator/document_reader/text_encoding.h"
#include "qr_context_evaluator/package_update_elements/package_reader.h"
#include "qr_logger/log_scope.h"
#include "qr_logger/logger.h"
#include "qr_result_record/result_record.h"
#include "qr_selfextractable/controller/action_controller/action_controller.h"

namespace
{

// Reads the "package.xml" member from the archive appended to the program file and decodes it from
// UTF-16; nullopt when the program file is not open or the member cannot be read.
std::optional<std::string> package_text_from_archive(const OwnExecutable& exe)
{
    write_log("parse_package_xml() - Build mode is release.");
    if (!exe.valid())
        return std::nullopt;
    write_log("parse_package_xml() - File open success. File Path: " + exe.path);
    bool found = false;
    std::string err;
    auto bytes = kit_read_member(exe.fd, "package.xml", &found, &err);
    if (!bytes) {
        // The reader's error text goes to standard output only when the member was not found and
        // some error came back; a member that was found but could not be read is only logged.
        if (!found && !err.empty())
            std::printf("Result is: %s\n", err.c_str());
        write_log("parse_package_xml() - Buffered Reader failed to open file");
        return std::nullopt;
    }
    return decode_utf16_text(*bytes);
}

std::optional<std::string> package_text_from_current_folder()
{
    write_log("parse_package_xml() - Build mode is not release");
    char cwd[PATH_MAX];
    // When getcwd fails the folder stays empty, so the path becomes "/package.xml" and the
    // logger's temp folder path is set to the empty string.
    std::string folder = ::getcwd(cwd, sizeof cwd) ? cwd : "";
    logger_set_temp_folder_path(folder);
    const std::string path = folder + "/package.xml";
    write_log("parse_package_xml() - Package.xml path is: " + path);
    std::string err;
    auto text = read_utf16_document(path, &err);
    if (!text)
        write_log("parse_package_xml() - Failed to open package.xml");
    return text;
}

} // namespace

// Returns a default PackageContext without a description when the text cannot be obtained or
// parses to nothing. The raw text reaches the log before parsing, so a document that fails to
// parse still shows up there. The package identity goes into the run record only after a
// successful parse.
PackageContext parse_package_xml(const OwnExecutable& program)
{
    LogScope scope("parse_package_xml");
    PackageContext context;
    auto text = is_release_mode() ? package_text_from_archive(program) : package_text_from_current_folder();
    if (!text)
        return context;
    logger_append_package_xml_text(*text);
    PackageDescription description = read_package_text(std::move(*text));
    if (!description.is_populated) {
        write_log("parse_package_xml() - Failed to parse package xml");
        return context;
    }
    write_log("parse_package_xml() - Successully read package.xml");
    result_record::set_package_identity(description.releaseID, description.vendorVersion);
    context.description = std::move(description);
    return context;
}
