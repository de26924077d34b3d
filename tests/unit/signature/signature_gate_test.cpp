/*
 * Tests decide_signature_gate, which takes a verdict from judge and the parsed command line and
 * returns an optional end status, the text to print and a line for the log. A missing end status
 * means the gate does not end the run. The table shows that --list lets even a modified package
 * pass silently while -fv still fails on it. --verify always ends the run and prints the status.
 * The warning about an unsigned package without keys appears only on ordinary runs, silent or
 * interactive.
 */
#include "qr_selfextractable/controller/selfextractable_controller/signature_gate.h"

#include <gtest/gtest.h>

using package_signature::Status;
using package_signature::Verdict;

TEST(SignatureGate, WhatEachRunMakesOfAVerdict)
{
    // Verdicts are built in field order: status, key number, reason, allowed.
    const Verdict verified{Status::Verified, "0102030405060708", "", true};
    const Verdict modified{Status::Invalid, "0102030405060708", "package modified after signing (key 0102030405060708)",
                           false};
    const Verdict loose{Status::Unsigned, "", "the package is not signed and no trusted key is configured", true};
    const Verdict refused{Status::Unsigned, "", "the package is not signed", false};
    // Builds options with one field set by the given lambda and every other field left at its
    // default.
    auto opts = [](auto set) {
        CommandLineOptions o;
        set(o);
        return o;
    };
    const auto silent = opts([](auto& o) { o.silent = true; });
    const auto verify = opts([](auto& o) { o.verify = true; });
    const auto list = opts([](auto& o) { o.list = true; });
    const auto fv = opts([](auto& o) { o.framework_version = true; });
    const std::string warning =
        "Warning: the package is not signed and no trusted key is configured; its origin is not checked.\n";

    // An unsigned package with no trusted key is allowed and warned about, but -fv, --extract and
    // the inventory query print nothing for it. With a key configured, the same unsigned package
    // fails the run.
    const struct {
        const char* name;
        Verdict v;
        CommandLineOptions o;
        std::optional<StatusCode> end;
        std::string printed;
    } cases[] = {
        {"verified run", verified, silent, std::nullopt, ""},
        {"modified run", modified, silent, status::kFailure,
         "Package signature check failed: package modified after signing (key 0102030405060708)\n"},
        {"modified --list", modified, list, std::nullopt, ""},
        {"modified -fv", modified, fv, status::kFailure,
         "Package signature check failed: package modified after signing (key 0102030405060708)\n"},
        {"verified --verify", verified, verify, status::kSuccess,
         "Package signature: verified (key 0102030405060708)\n"},
        {"modified --verify", modified, verify, status::kFailure,
         "Package signature: invalid: package modified after signing (key 0102030405060708)\n"},
        {"unsigned --verify", loose, verify, status::kFailure,
         "Package signature: unsigned: the package is not signed and no trusted key is configured\n"},
        {"unsigned run without keys", loose, silent, std::nullopt, warning},
        {"unsigned interactive run without keys", loose, CommandLineOptions{}, std::nullopt, warning},
        {"unsigned -fv without keys", loose, fv, std::nullopt, ""},
        {"unsigned --extract without keys", loose, opts([](auto& o) { o.extract_given = true; }), std::nullopt, ""},
        {"unsigned, refused combination", loose, opts([](auto& o) { o.query_inventory = true; }), std::nullopt, ""},
        {"unsigned run with keys", refused, silent, status::kFailure,
         "Package signature check failed: the package is not signed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SignatureGateOutcome out = decide_signature_gate(c.v, c.o);
        EXPECT_EQ(out.end_status, c.end);
        EXPECT_EQ(out.printed, c.printed);
        // Every outcome writes a log line starting "Package signature: ", even when nothing is
        // printed.
        EXPECT_EQ(out.log_line.rfind("Package signature: ", 0), 0u);
    }
}
