// The child-to-parent stream: what was sent is decoded, however the pipe
// splits it; a message cut short by a dying child is dropped without losing
// the ones before it, and one longer than the bound ends the decoding.
#include "host/child_protocol.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace vorn::host::protocol {
namespace {

// Runs the protocol's send functions against a real pipe and compares what the decoder makes of
// the bytes with what was sent. This helper calls a sender on the write end, closes that end so
// that the reading loop meets end of file, and returns the collected bytes. The sender finishes
// before reading starts, so its output must fit in the pipe's buffer. Tests decode the whole
// string, a truncated copy, or pieces fed to a Decoder that keeps its state between feeds.
std::string sent_through_pipe(void (*send)(int fd)) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    send(fds[1]);
    close(fds[1]);
    std::string stream;
    char chunk[4096];
    for (ssize_t got; (got = read(fds[0], chunk, sizeof chunk)) > 0;) stream.append(chunk, got);
    close(fds[0]);
    return stream;
}

void send_a_run(int fd) {
    // The two payloads differ, so last_delivery shows which one was kept, not merely that one
    // arrived.
    const std::uint8_t first[] = {0, 0, 0};
    const std::uint8_t second[] = {1, 0, 1};
    send_delivery(fd, first);
    send_delivery(fd, second);
    send_result(fd, true, "went wrong");
    // Negative values and a signature with its top bit set show that sign and full 64-bit width
    // survive the trip.
    send_counters(fd, {-5, 0xfedcba9876543210ULL, -3, 100, 70});
}

TEST(ChildProtocol, DecodesWhatWasSent) {
    Received received = decode(sent_through_pipe(send_a_run));
    EXPECT_EQ(received.deliveries, 2u);
    EXPECT_EQ(received.last_delivery, (std::vector<std::uint8_t>{1, 0, 1}));
    EXPECT_TRUE(received.has_result);
    EXPECT_TRUE(received.returned_error);
    EXPECT_EQ(received.error_message, "went wrong");
    // Stops the test here if the counters are absent, since the lines below dereference them.
    ASSERT_TRUE(received.counters);
    EXPECT_EQ(received.counters->fuel_remaining, -5);
    EXPECT_EQ(received.counters->runtime_signature, 0xfedcba9876543210ULL);
    EXPECT_EQ(received.counters->curr_memory_usage, -3);
    EXPECT_EQ(received.counters->total_memory_usage, 100);
    EXPECT_EQ(received.counters->max_memory_usage, 70);
}

TEST(ChildProtocol, DropsOnlyTheMessageCutShort) {
    std::string stream = sent_through_pipe(send_a_run);
    // The first delivery takes 1 + 8 + 3 = 12 bytes; the 5 left over begin the second, which must
    // not be counted.
    std::string first_delivery_only = stream.substr(0, 1 + 8 + 3 + 5);
    Received received = decode(first_delivery_only);
    EXPECT_EQ(received.deliveries, 1u);
    EXPECT_EQ(received.last_delivery, (std::vector<std::uint8_t>{0, 0, 0}));
    EXPECT_FALSE(received.has_result);
    EXPECT_FALSE(received.counters);
}

void send_load_and_run(int fd) {
    send_loaded(fd);
    send_a_run(fd);
}

TEST(ChildProtocol, DecodesAStreamFedInPiecesOfAnySize) {
    std::string stream = sent_through_pipe(send_load_and_run);
    // Size 1 splits inside every multi-byte field, while stream.size() feeds everything in one
    // call.
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{8}, stream.size()}) {
        SCOPED_TRACE(piece);
        Decoder decoder(1024);
        // substr clamps at the end of the stream, so the last piece may be shorter than the
        // others.
        for (std::size_t at = 0; at < stream.size(); at += piece) decoder.feed(std::string_view(stream).substr(at, piece));
        const Received &received = decoder.received();
        EXPECT_TRUE(received.loaded);
        EXPECT_EQ(received.deliveries, 2u);
        EXPECT_EQ(received.last_delivery, (std::vector<std::uint8_t>{1, 0, 1}));
        EXPECT_EQ(received.error_message, "went wrong");
        ASSERT_TRUE(received.counters);
        EXPECT_EQ(received.counters->max_memory_usage, 70);
        EXPECT_FALSE(decoder.unfinished());
        EXPECT_FALSE(decoder.malformed());
    }
}

TEST(ChildProtocol, TellsWhatWasCutShortAndStopsAtWhatCannotBeTrusted) {
    std::string stream = sent_through_pipe(send_load_and_run);
    Decoder cut(1024);
    cut.feed(std::string_view(stream).substr(0, 1 + 1 + 8 + 3 + 4));  // loaded, one delivery, half of the next
    EXPECT_EQ(cut.received().deliveries, 1u);
    EXPECT_EQ(cut.unfinished(), Tag::delivery);

    Decoder bounded(2);  // the 3-byte deliveries exceed it
    bounded.feed(stream);
    EXPECT_TRUE(bounded.malformed());
    EXPECT_TRUE(bounded.received().loaded);
    EXPECT_EQ(bounded.received().deliveries, 0u);
    EXPECT_FALSE(bounded.received().has_result) << "nothing after a malformed message is decoded";

    Decoder unknown(1024);
    // The whole good stream follows the prefix, so zero deliveries shows that decoding does not
    // resume after the bad byte.
    unknown.feed(std::string("L?") + stream);
    EXPECT_TRUE(unknown.malformed());
    EXPECT_EQ(unknown.received().deliveries, 0u);
}

TEST(ChildProtocol, CarriesTheLoadersError) {
    Received received = decode(sent_through_pipe([](int fd) { send_load_failed(fd, "cannot load module m.so: gone"); }));
    EXPECT_FALSE(received.loaded);
    EXPECT_EQ(received.load_error, "cannot load module m.so: gone");
}

}  // namespace
}  // namespace vorn::host::protocol
