#pragma once
// Certificates for the TLS tests, made once per run by scripts/make-certs.sh:
// DIR/{ca,server,alice,expired}.{crt,key} from one authority (expired's
// validity ended yesterday), DIR/other/{ca,server,mallory}.* from another;
// removed when the test program ends.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/tls/tls_context.h"

inline const std::string& test_certificates() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/vok-tls-test-XXXXXX";
        const std::string made = mkdtemp(pattern);
        const std::string script = std::string("bash ") + VOK_SOURCE_DIR + "/scripts/make-certs.sh ";
        const std::string quiet = " >/dev/null";
        EXPECT_EQ(std::system((script + made + " alice" + quiet).c_str()), 0);
        EXPECT_EQ(std::system(("DAYS=-1 " + script + made + " expired" + quiet).c_str()), 0);
        EXPECT_EQ(std::system((script + made + "/other mallory" + quiet).c_str()), 0);
        // A plain array: it outlives the strings destroyed before atexit handlers run.
        static char removal[64];
        std::snprintf(removal, sizeof removal, "rm -rf %s", made.c_str());
        std::atexit([] {
            if (std::system(removal) != 0) std::fputs("certificates left\n", stderr);
        });
        return made;
    }();
    return dir;
}

// Settings with `name`'s certificate and key from `dir`, trusting `ca_dir`'s authority.
inline platform::tls::Settings test_settings(const std::string& name, const std::string& dir = test_certificates(),
                                   const std::string& ca_dir = test_certificates()) {
    platform::tls::Settings settings;
    if (!name.empty()) {
        settings.certificate = dir + "/" + name + ".crt";
        settings.key = dir + "/" + name + ".key";
    }
    settings.ca = ca_dir + "/ca.crt";
    return settings;
}
