// Reads one document with one of the framework's readers and prints what was
// read and how long it took. Peak memory is measured from outside
// (/usr/bin/time -v), see run_bench.sh.
//
// The package and inventory readers are timed without the brand substitution
// step: on first use it asks the management controller for the brand record
// (loading the IPMI kernel modules), which a benchmark must never do, and on
// a machine without identity module it leaves the text unchanged anyway.
//   documents_bench package|inventory|execution|pieconfig|read|pull <file or folder>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "qr_context_evaluator/document_reader/text_encoding.h"
#include "qr_context_evaluator/document_reader/xml_pull_reader.h"
#include "qr_context_evaluator/inventory/inventory_reader.h"
#include "qr_context_evaluator/package_update_elements/package_reader.h"
#include "qr_context_evaluator/update/execution_reader.h"
#include "qr_pieconfig_evaluator/pieconfig_reader.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s package|inventory|execution|pieconfig|read|pull <path>\n", argv[0]);
        return 2;
    }
    const std::string kind = argv[1], path = argv[2];
    auto start = std::chrono::steady_clock::now();
    std::string err, summary;
    bool ok = false;
    if (kind == "package") {
        // read_package_file minus the brand substitution.
        if (auto text = read_utf16_document(path, &err)) {
            PackageDescription p = parse_package_description(*text);
            ok = p.is_populated;
            summary = std::to_string(p.devices.size()) + " devices";
        }
    } else if (kind == "inventory") {
        // read_inventory_document minus the brand substitution.
        std::optional<InventoryDocument> d;
        if (auto text = read_utf8_document(path, &err))
            d = parse_inventory_document(*text, &err);
        ok = d.has_value();
        if (d)
            summary = std::to_string(d->devices.size()) + " devices";
    } else if (kind == "execution") {
        auto d = read_execution_document(path, &err);
        ok = d.has_value();
        if (d)
            summary = std::to_string(d->devices.size()) + " devices";
    } else if (kind == "pieconfig") {
        auto c = read_installer_configuration(path, &err);
        ok = c.has_value();
    } else if (kind == "read" || kind == "pull") {
        // Floors: reading the file into UTF-8 text alone (UTF-16 converted, as
        // the package reader does), and that plus walking every event and
        // attribute with the pull reader, storing nothing.
        size_t events = 0;
        if (auto text = read_utf16_document(path, &err)) {
            ok = true;
            if (kind == "pull") {
                XmlPullReader r(*text);
                for (auto e = r.next(); e != XmlPullReader::Event::EndOfDocument && e != XmlPullReader::Event::Error;
                     e = r.next()) {
                    std::string_view n, v;
                    while (r.next_attribute(&n, &v))
                        ++events;
                    ++events;
                }
            }
        }
        summary = std::to_string(events) + " events";
    } else {
        std::fprintf(stderr, "unknown reader %s\n", kind.c_str());
        return 2;
    }
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s %s: %s, %.1f ms%s%s\n", kind.c_str(), ok ? "ok" : "FAILED", summary.c_str(), ms,
                err.empty() ? "" : ", error: ", err.c_str());
    return ok ? 0 : 1;
}
