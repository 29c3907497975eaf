// TLS on the socket layer against peers that stall: every wait of the handshake ends in the
// inactivity time-out, directly and inside a proxy's tunnel, whose CONNECT is exact.
#include <gtest/gtest.h>

#include "net/http_client.h"
#include "tests/net/net_test.h"

using namespace nettest;

namespace {

TEST(TlsConnect, AStalledHandshakeEndsInTheInactivityTimeOut) {
    const std::string half = kvtest::HalfServerHello();
    struct TCase {
        const char* What;
        std::string Sent; // what the peer sends, then nothing more
        bool Proxy;       // the peer is a proxy that has opened the tunnel
    } cases[] = {
        {"a server that says nothing", "", false},
        {"half a ServerHello", half, false},
        {"a tunnel opened, then nothing", "HTTP/1.1 200 Connection established\r\n\r\n", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TScriptServer peer(
            [&c](int fd, const std::string&) {
                SendAll(fd, c.Sent);
                WaitForPeerClose(fd);
            },
            c.Proxy);
        TmsHTTPClient client;
        client.SetTimeOut(1);
        if (c.Proxy) {
            client.SetProxy("127.0.0.1:" + std::to_string(peer.Port()));
            client.ProxyAuthorization = true;
            client.ProxyUserName = "kvuser";
            client.ProxyPassword = "s3cret";
            client.SetURL("https://updates.example/components/versions.txt");
        } else {
            client.SetURL("https://127.0.0.1:" + std::to_string(peer.Port()) + "/versions.txt");
        }
        EXPECT_EQ(MessageOf<EmsTimedOutError>([&] { client.Get(); }), "Operation timed out");
        EXPECT_EQ(peer.Request(), c.Proxy
                                      ? "CONNECT updates.example:443 HTTP/1.1\r\n"
                                        "Host: updates.example:443\r\n"
                                        "Proxy-Authorization: Basic a3Z1c2VyOnMzY3JldA==\r\n\r\n"
                                      : "");
    }
}

} // namespace
