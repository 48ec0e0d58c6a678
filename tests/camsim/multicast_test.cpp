// Multicast from the camsim program, inside a network namespace the test makes for itself (the host's
// own namespace routes groups to the outside): ffprobe receives the group the SDP names, and the
// datagrams come from 127.0.0.1.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tool_runner.h"

namespace tessarine::camsim {
namespace {

using test::RunTool;

const char* kScript = R"(set -e
ip link set lo up
ip link set lo multicast on
ip route add 224.0.0.0/4 dev lo
out=$(mktemp)
"$CAMSIM" --rtsp-port 8554 --http-port 8080 --no-stdin >"$out" 2>&1 &
pid=$!
trap 'kill $pid; rm -f "$out"' EXIT
for i in $(seq 100); do grep -q 'camsim ready' "$out" && break; sleep 0.1; done
curl -s -u root:camsim \
  'http://127.0.0.1:8080/cgi-bin/admin/setparam.cgi?network_rtsp_s0_multicast_alwaysmulticast=1'
echo
ffprobe -v error -rtsp_transport udp_multicast -show_entries stream=codec_name,nb_read_packets -count_packets \
  -read_intervals %+2 -of compact rtsp://root:camsim@127.0.0.1:8554/live.sdp
ffmpeg -nostdin -v error -rtsp_transport udp_multicast -i rtsp://root:camsim@127.0.0.1:8554/live.sdp -t 4 -f null - &
player=$!
/usr/bin/python3 -c '
import socket, struct
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("", 5560))
s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, socket.inet_aton("239.255.42.1") + socket.inet_aton("0.0.0.0"))
s.settimeout(10)
data, source = s.recvfrom(2048)
print("source", source[0], "version", data[0] >> 6)
'
wait $player
echo player=$?
)";

TEST(CamsimMulticast, FfprobeReceivesTheGroupFromLoopbackInANamespaceOfItsOwn) {
    if (geteuid() != 0 || RunTool("unshare -n true").exitCode != 0) {
        GTEST_SKIP() << "making a network namespace needs root";
    }
    const auto r = RunTool("env CAMSIM=" CAMSIM_PROGRAM " unshare -n sh -c " + test::Quote(kScript), 90);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("network_rtsp_s0_multicast_alwaysmulticast='1'"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("stream|codec_name=h264|nb_read_packets="), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("nb_read_packets=0"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("source 127.0.0.1 version 2"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("player=0"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace tessarine::camsim
