#pragma once
// The Firebird TCP server for the few tests that need one (login checks, lost connections).
//
// The server listens on 127.0.0.1:3050. A test starts it in its set-up; the process keeps it until it ends.
// Test programs run in parallel, so the server is shared: it is started when no test process uses it
// yet and stopped by the last process that leaves, and only when these tests started it.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/connection_relay.h"
#include "tests/support/temp_database.h"

namespace kes::test {

class FirebirdServer {
public:
    static constexpr int kPort = kFirebirdServerPort;

    // Whether the server package is installed.
    static bool Installed();
    // Makes sure the server listens, and counts this process as a user until Stop, which runs at the latest
    // when the process exits. Returns false with the reason when the server package is missing or the
    // server cannot be started.
    static bool Start(std::string& reason);
    // This process no longer uses the server; the last user stops a server that a test started.
    static void Stop();

    // The SYSDBA password of the server's security database, from the package's password file.
    static std::string SysdbaPassword();
    // Lets the server's user open a database file created by the tests.
    static void ShareDatabase(const std::string& path);
    // Whether something accepts connections on 127.0.0.1 at the port.
    static bool Listening(int port);
};

// A fresh database (as TempDatabaseTest) served by the TCP server. Skipped when the server package is
// missing; the server is started in SetUp and released when the process ends.
class ServerDatabaseTest : public TempDatabaseTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // The database name for a TCP connection through the server ("127.0.0.1/port:path").
    std::string remoteName(int port = FirebirdServer::kPort) const;
    std::string password() const { return password_; }

private:
    bool started_ = false;
    std::string password_;
};

}  // namespace kes::test
