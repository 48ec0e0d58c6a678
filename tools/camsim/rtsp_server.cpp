#include "camsim/rtsp_server.h"

#include <arpa/inet.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

#include "camsim/jpeg_source.h"
#include "camsim/media_pipeline.h"

namespace tessarine::camsim {

// State that pipelines, probes and clients may touch after a call into the server has returned; they
// hold it by shared pointer, so it outlives the last of them.
struct RtspShared {
    std::shared_ptr<Faults> faults;
    // Counts over all media and is not reset by Stop or Start, so a test should compare two
    // readings.
    std::atomic<uint64_t> packets{0};
    std::atomic<int> clients{0};
    std::mutex mediaMutex;
    // GLib remembers the address of each GWeakRef, so they are allocated one by one; stored
    // directly in the vector they would move when it grows.
    std::vector<GWeakRef*> media;  // every media built, pruned when it is gone

    ~RtspShared() {
        for (GWeakRef* ref : media) {
            // Clearing unhooks the reference from its object; without it GLib would later write to
            // freed memory.
            g_weak_ref_clear(ref);
            delete ref;
        }
    }

    void AddMedia(GstRTSPMedia* m) {
        // Must run before the lock below, since LiveMedia takes the same mutex, which is not
        // recursive.
        for (GstRTSPMedia* live : LiveMedia())  // forgets the media that are gone
            g_object_unref(live);
        auto* ref = new GWeakRef;
        g_weak_ref_init(ref, m);
        std::lock_guard lock(mediaMutex);
        media.push_back(ref);
    }

    // Strong references to the media that still exist.
    std::vector<GstRTSPMedia*> LiveMedia() {
        std::lock_guard lock(mediaMutex);
        std::vector<GstRTSPMedia*> out;
        std::vector<GWeakRef*> kept;
        for (GWeakRef* ref : media) {
            // g_weak_ref_get returns a new strong reference or null in one atomic step, so a
            // medium that is going down on another thread is either kept alive or skipped. The
            // caller must unref each one returned.
            if (auto* m = static_cast<GstRTSPMedia*>(g_weak_ref_get(ref))) {
                out.push_back(m);
                kept.push_back(ref);
            } else {
                g_weak_ref_clear(ref);
                delete ref;
            }
        }
        media.swap(kept);
        return out;
    }
};

struct RtspServer::Impl {
    Device& device;
    EventLog<RtspRequest>& log;
    std::shared_ptr<RtspShared> shared;
    // Kept from Start so that ApplyAuth can build the login anew when the mode or the faults
    // change.
    std::string user;
    std::string password;
    uint16_t port = 0;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
    GstRTSPServer* server = nullptr;
    GstRTSPThreadPool* threads = nullptr;
    // The id of the source that accepts connections; 0 means not attached.
    guint source = 0;
    // The paths now registered. Mount removes exactly these, even if the device's stream names
    // have changed since.
    std::vector<std::string> mounted;
    // Read on client threads without the lifecycle lock, hence atomic.
    std::atomic<bool> stopping{false};
    std::mutex lifecycle;  // Start, Stop and the calls that reach into the running server

    Impl(Device& d, std::shared_ptr<Faults> f, EventLog<RtspRequest>& l) : device(d), log(l) {
        shared = std::make_shared<RtspShared>();
        shared->faults = std::move(f);
    }

    // Runs `fn` on the server's main loop thread and waits for it.
    void Invoke(const std::function<void()>& fn);
    void Mount();
    void ApplyAuth();
};

}  // namespace tessarine::camsim

using tessarine::camsim::RtspServer;
using tessarine::camsim::RtspShared;

// ---------------------------------------------------------------------------------------------------
// GObject subclasses: the server creates our clients; our clients log requests, apply the answer
// faults and put the multicast port into the SDP; our media factory builds media from the store.

struct CamsimRtspServer {
    // The parent must be the first member: GObject treats a pointer to this struct as a pointer to
    // its parent, and the casts in the callbacks depend on it.
    GstRTSPServer parent;
    RtspServer::Impl* owner;
};
struct CamsimRtspServerClass {
    GstRTSPServerClass parent_class;
};

struct CamsimRtspClient {
    GstRTSPClient parent;
    RtspServer::Impl* owner;
};
struct CamsimRtspClientClass {
    GstRTSPClientClass parent_class;
};

struct CamsimMediaFactory {
    GstRTSPMediaFactory parent;
    // GObject construction takes no arguments here, so the owner is null until Mount sets it right
    // after g_object_new.
    RtspServer::Impl* owner;
    unsigned channel;
    unsigned stream;
};
struct CamsimMediaFactoryClass {
    GstRTSPMediaFactoryClass parent_class;
};

// Each line generates the type's get_type function and its parent_class pointer, and declares the
// static init functions that are defined further down. These names have to match, and they must be
// in the same namespace as this line.
G_DEFINE_TYPE(CamsimRtspServer, camsim_rtsp_server, GST_TYPE_RTSP_SERVER)
G_DEFINE_TYPE(CamsimRtspClient, camsim_rtsp_client, GST_TYPE_RTSP_CLIENT)
G_DEFINE_TYPE(CamsimMediaFactory, camsim_media_factory, GST_TYPE_RTSP_MEDIA_FACTORY)

namespace {

using tessarine::camsim::Faults;
using tessarine::camsim::RtspRequest;

// --- packet faults ------------------------------------------------------------------------------------

// The NAL unit type of an H.264 RTP packet: of the unit it carries, of the unit a fragment belongs
// to (FU-A, FU-B), else of the packet (STAP-A 24, ...); -1 when too short.
int NalTypeOf(GstBuffer* buffer) {
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return -1;
    const uint8_t* b = map.data;
    size_t offset = 12 + 4 * size_t{map.size > 0 ? b[0] & 0x0Fu : 0u};
    if (map.size > 0 && (b[0] & 0x10) && offset + 4 <= map.size)
        offset += 4 + 4 * (size_t{b[offset + 2]} << 8 | b[offset + 3]);
    int type = -1;
    if (map.size >= 12 && offset < map.size) {
        type = b[offset] & 0x1F;
        if ((type == 28 || type == 29) && offset + 1 < map.size)
            type = b[offset + 1] & 0x1F;
    }
    gst_buffer_unmap(buffer, &map);
    return type;
}

struct PacketFaultState {
    std::shared_ptr<RtspShared> shared;
    bool h264 = false;  // the payloader sends H.264
    std::mt19937 random{std::random_device{}()};
    GstBuffer* held = nullptr;  // a packet being sent late, after its successor

    ~PacketFaultState() {
        if (held)
            gst_buffer_unref(held);
    }
    bool Chance(double share) {
        return share > 0 && std::uniform_real_distribution<double>(0.0, 1.0)(random) < share;
    }
    bool Drop(GstBuffer* buffer, double share) {
        const int nalType = shared->faults->dropNalType.load();
        if (share <= 0 || (nalType >= 0 && (!h264 || NalTypeOf(buffer) != nalType)))
            return false;
        return Chance(share);
    }
};

// Set while PacketProbe pushes packets itself: such a push runs the same probe again on the same
// thread, which would count, drop or hold them a second time. It is per thread so that other
// streams are not let through meanwhile.
thread_local bool t_pushingOwnPackets = false;

GstPadProbeReturn PacketProbe(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    if (t_pushingOwnPackets)
        return GST_PAD_PROBE_OK;
    auto* state = static_cast<PacketFaultState*>(data);
    Faults& faults = *state->shared->faults;
    if (faults.mediaStopped.load())
        return GST_PAD_PROBE_DROP;
    const double drop = faults.dropShare.load();
    const double reorder = faults.reorderShare.load();

    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        if (drop > 0 || reorder > 0) {
            list = gst_buffer_list_make_writable(list);
            GST_PAD_PROBE_INFO_DATA(info) = list;
            for (guint i = gst_buffer_list_length(list); i-- > 0;) {
                if (state->Drop(gst_buffer_list_get(list, i), drop))
                    gst_buffer_list_remove(list, i, 1);
            }
            for (guint i = 0; i + 1 < gst_buffer_list_length(list); ++i) {
                if (!state->Chance(reorder))
                    continue;
                GstBuffer* first = gst_buffer_ref(gst_buffer_list_get(list, i));
                gst_buffer_list_remove(list, i, 1);
                gst_buffer_list_insert(list, static_cast<gint>(i + 1), first);
                ++i;
            }
            if (gst_buffer_list_length(list) == 0)
                return GST_PAD_PROBE_DROP;
        }
        state->shared->packets += gst_buffer_list_length(list);
        return GST_PAD_PROBE_OK;
    }

    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (state->Drop(buffer, drop))
        return GST_PAD_PROBE_DROP;
    state->shared->packets++;
    if (state->held) {
        // Send this packet, then the one held back.
        GstBuffer* late = state->held;
        state->held = nullptr;
        t_pushingOwnPackets = true;
        gst_pad_push(pad, gst_buffer_ref(buffer));
        gst_pad_push(pad, late);
        t_pushingOwnPackets = false;
        return GST_PAD_PROBE_DROP;
    }
    if (state->Chance(reorder)) {
        state->held = gst_buffer_ref(buffer);
        return GST_PAD_PROBE_DROP;
    }
    return GST_PAD_PROBE_OK;
}

void FreePacketFaultState(gpointer data) {
    delete static_cast<PacketFaultState*>(data);
}

// avenc_mpeg4 here needs two repairs. It refuses input time stamps that do not grow, and the media's
// first seek makes the live source start over; so input time stamps are kept growing. And it stamps its
// output with an invalid time; since it emits one picture per input picture, in order (no B-frames),
// each output takes the time stamp of the input it came from, and the segment goes out as it came in
// (the encoder shifts it by the offset it would have added to its time stamps).
struct PtsState {
    // Guards the fields below, which the probes on both sides of the encoder use.
    std::mutex mutex;
    // Added to each input time stamp; it grows whenever the source starts over and never shrinks.
    GstClockTime offset = 0;
    GstClockTime last = GST_CLOCK_TIME_NONE;
    std::deque<std::pair<GstClockTime, GstClockTime>> pending;  // time stamp and duration of each input
    GstEvent* segment = nullptr;                                // the last segment event that came in

    ~PtsState() {
        if (segment)
            gst_event_unref(segment);
    }
};

GstPadProbeReturn EncoderInputProbe(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* state = static_cast<PtsState*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!GST_BUFFER_PTS_IS_VALID(buffer))
        return GST_PAD_PROBE_OK;
    // Without a duration one millisecond is used, which is enough to make the time stamps grow.
    const GstClockTime duration =
        GST_BUFFER_DURATION_IS_VALID(buffer) ? GST_BUFFER_DURATION(buffer) : GST_MSECOND;
    std::lock_guard lock(state->mutex);
    GstClockTime pts = GST_BUFFER_PTS(buffer) + state->offset;
    // Example: the last stamp was 4000 ms, pictures last 40 ms and the source restarts at 0. The
    // offset becomes 4040 ms and this picture gets 4040; the next one, stamped 40, gets 4080
    // without a further correction.
    if (GST_CLOCK_TIME_IS_VALID(state->last) && pts <= state->last) {
        state->offset += state->last + duration - pts;
        pts = state->last + duration;
    }
    state->last = pts;
    state->pending.emplace_back(pts, duration);
    // Bounds the queue in case the encoder takes pictures in without giving any out.
    if (state->pending.size() > 64)
        state->pending.pop_front();
    // Done after the queue entry is made; the header of a shared buffer must not be changed, and
    // the probe has to hand back the buffer that make_writable returns.
    buffer = gst_buffer_make_writable(buffer);
    GST_BUFFER_PTS(buffer) = pts;
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn EncoderOutputProbe(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* state = static_cast<PtsState*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    std::lock_guard lock(state->mutex);
    if (state->pending.empty())
        return GST_PAD_PROBE_OK;
    // Relies on one output per input in order, so the oldest entry belongs to this picture.
    const auto [pts, duration] = state->pending.front();
    state->pending.pop_front();
    buffer = gst_buffer_make_writable(buffer);
    GST_BUFFER_PTS(buffer) = pts;
    // Without B-frames pictures are decoded in the order they are shown, so both time stamps are
    // equal.
    GST_BUFFER_DTS(buffer) = pts;
    GST_BUFFER_DURATION(buffer) = duration;
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn EncoderSegmentInProbe(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* state = static_cast<PtsState*>(data);
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_SEGMENT)
        return GST_PAD_PROBE_OK;
    std::lock_guard lock(state->mutex);
    if (state->segment)
        gst_event_unref(state->segment);
    // Keeps its own reference, because the event itself travels on into the encoder.
    state->segment = gst_event_ref(event);
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn EncoderSegmentOutProbe(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* state = static_cast<PtsState*>(data);
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_SEGMENT)
        return GST_PAD_PROBE_OK;
    std::lock_guard lock(state->mutex);
    if (!state->segment)
        return GST_PAD_PROBE_OK;
    // The probe owns the event it replaces, so the encoder's one is released and a new reference
    // to the stored one is put in its place. The stored one stays for later segments.
    gst_event_unref(event);
    GST_PAD_PROBE_INFO_DATA(info) = gst_event_ref(state->segment);
    return GST_PAD_PROBE_OK;
}

void FreePtsState(gpointer data) {
    delete static_cast<PtsState*>(data);
}

// avenc_mpeg4 keeps its last time stamp across a flush but starts counting anew; so flushes go around
// it, from its sink pad straight to its source pad.
GstPadProbeReturn FlushAroundProbe(GstPad*, GstPadProbeInfo* info, gpointer data) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    const GstEventType type = GST_EVENT_TYPE(event);
    if (type != GST_EVENT_FLUSH_START && type != GST_EVENT_FLUSH_STOP)
        return GST_PAD_PROBE_OK;
    // Pushing takes over a reference, and the DROP below releases the one that came in; hence the
    // extra reference.
    gst_pad_push_event(static_cast<GstPad*>(data), gst_event_ref(event));
    return GST_PAD_PROBE_DROP;
}

// --- media factory ------------------------------------------------------------------------------------

GstElement* FactoryCreateElement(GstRTSPMediaFactory* factory, const GstRTSPUrl*) {
    auto* self = reinterpret_cast<CamsimMediaFactory*>(factory);
    auto media = self->owner->device.MediaFor(self->channel, self->stream);
    if (!media)
        return nullptr;
    const std::string description = tessarine::camsim::MediaDescription(*media);
    GError* error = nullptr;
    GstElement* bin =
        gst_parse_launch_full(description.c_str(), nullptr, GST_PARSE_FLAG_PLACE_IN_BIN, &error);
    if (error) {
        g_printerr("camsim: cannot build media '%s': %s\n", description.c_str(), error->message);
        g_error_free(error);
        if (bin)
            gst_object_unref(bin);
        return nullptr;
    }
    for (const char* name : {"pay0", "pay1"}) {
        GstElement* pay = gst_bin_get_by_name(GST_BIN(bin), name);
        if (!pay)
            continue;
        GstPad* pad = gst_element_get_static_pad(pay, "src");
        auto* state = new PacketFaultState;
        state->shared = self->owner->shared;
        state->h264 = std::string_view(name) == "pay0" && media->videoCodec == "h264";
        gst_pad_add_probe(
            pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            &PacketProbe, state, &FreePacketFaultState);
        gst_object_unref(pad);
        gst_object_unref(pay);
    }
    if (media->videoCodec == "mpeg4") {
        if (GstElement* enc = gst_bin_get_by_name(GST_BIN(bin), "venc")) {
            GstPad* pad = gst_element_get_static_pad(enc, "sink");
            GstPad* out = gst_element_get_static_pad(enc, "src");
            auto* state = new PtsState;
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &EncoderInputProbe, state, &FreePtsState);
            gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_BUFFER, &EncoderOutputProbe, state, nullptr);
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &EncoderSegmentInProbe, state,
                              nullptr);
            gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &EncoderSegmentOutProbe, state,
                              nullptr);
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_FLUSH, &FlushAroundProbe, gst_object_ref(out),
                              gst_object_unref);
            gst_object_unref(out);
            gst_object_unref(pad);
            gst_object_unref(enc);
        }
    }
    return bin;
}

constexpr const char* kAccessKey = "camsim-access";
constexpr const char* kMulticastReplyKey = "camsim-multicast-reply";

void FactoryMediaConfigure(GstRTSPMediaFactory* factory, GstRTSPMedia* media) {
    auto* self = reinterpret_cast<CamsimMediaFactory*>(factory);
    // Registered here, so that SendBye and MediaAlive can find media which the GStreamer server
    // owns.
    self->owner->shared->AddMedia(media);
    // Packs both numbers into the pointer itself, so nothing has to be freed: channel 2, stream 1
    // becomes 0x201. MulticastOf takes them apart again. The stream number must stay below 256.
    g_object_set_data(G_OBJECT(media), kAccessKey, GUINT_TO_POINTER(self->channel << 8 | self->stream));
}

std::optional<tessarine::camsim::MulticastSettings> MulticastOf(RtspServer::Impl* owner,
                                                                GstRTSPMedia* media) {
    if (!media)
        return std::nullopt;
    const guint access = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(media), kAccessKey));
    return owner->device.Multicast(access >> 8, access & 0xff);
}

// --- client ------------------------------------------------------------------------------------------

std::string Header(GstRTSPMessage* message, GstRTSPHeaderField field) {
    gchar* value = nullptr;
    // The value belongs to the message; returning it as std::string makes a copy that outlives it.
    // A missing header or a null message gives an empty string.
    if (message && gst_rtsp_message_get_header(message, field, &value, 0) == GST_RTSP_OK && value)
        return value;
    return {};
}

// Applies the answer faults before GStreamer handles a request. It blocks the client's own thread,
// so the conditions passed on also end the wait when the server stops.
GstRTSPStatusCode ClientPreRequest(GstRTSPClient* client, GstRTSPContext*) {
    auto* self = reinterpret_cast<CamsimRtspClient*>(client);
    auto* owner = self->owner;
    Faults& faults = *owner->shared->faults;
    auto stop = [owner] { return owner->stopping.load(); };
    if (unsigned delay = faults.rtspDelayMs.load()) {
        // The delay is read again in the condition, so setting it to 0 ends a wait already under
        // way.
        faults.Sleep(delay, [&] { return stop() || faults.rtspDelayMs.load() == 0; });
    }
    faults.HoldWhile([&faults] { return faults.rtspSilent.load(); }, stop);
    return GST_RTSP_STS_OK;
}

// Runs for each message to the client, so a changed header still reaches it. Messages that answer
// no request are left alone and not logged.
void ClientSendMessage(GstRTSPClient* client, GstRTSPContext* ctx, GstRTSPMessage* response) {
    auto* self = reinterpret_cast<CamsimRtspClient*>(client);
    if (!ctx || !ctx->request || gst_rtsp_message_get_type(ctx->request) != GST_RTSP_MESSAGE_REQUEST)
        return;
    GstRTSPMethod method;
    const gchar* uri = nullptr;
    GstRTSPVersion version;
    if (gst_rtsp_message_parse_request(ctx->request, &method, &uri, &version) != GST_RTSP_OK)
        return;
    if (method == GST_RTSP_SETUP) {
        if (auto* multicast =
                static_cast<const gchar*>(g_object_get_data(G_OBJECT(client), kMulticastReplyKey))) {
            // Keep the SSRC and mode of the unicast reply.
            const std::string unicast = Header(response, GST_RTSP_HDR_TRANSPORT);
            std::string transport = multicast;
            const size_t ssrc = unicast.find(";ssrc=");
            if (ssrc != std::string::npos)
                transport += unicast.substr(ssrc);
            gst_rtsp_message_remove_header(response, GST_RTSP_HDR_TRANSPORT, -1);
            gst_rtsp_message_add_header(response, GST_RTSP_HDR_TRANSPORT, transport.c_str());
            // Used once: this frees the text and keeps a later unicast SETUP on the same
            // connection from getting a multicast reply.
            g_object_set_data(G_OBJECT(client), kMulticastReplyKey, nullptr);
        }
    }
    RtspRequest entry;
    entry.method = gst_rtsp_method_as_text(method);
    entry.uri = uri ? uri : "";
    if (method == GST_RTSP_SETUP)
        entry.transport = Header(ctx->request, GST_RTSP_HDR_TRANSPORT);
    // Starts as OK, so a request without a readable response is logged with status 0 and as
    // authorized.
    GstRTSPStatusCode code = GST_RTSP_STS_OK;
    const gchar* reason = nullptr;
    if (response && gst_rtsp_message_get_type(response) == GST_RTSP_MESSAGE_RESPONSE &&
        gst_rtsp_message_parse_response(response, &code, &reason, &version) == GST_RTSP_OK) {
        entry.status = static_cast<int>(code);
    }
    entry.authorized = code != GST_RTSP_STS_UNAUTHORIZED;
    self->owner->log.Add(std::move(entry));
}

// A stream that is always multicast names its group and ports in the SDP.
GstSDPMessage* ClientCreateSdp(GstRTSPClient* client, GstRTSPMedia* media) {
    auto* parent = GST_RTSP_CLIENT_CLASS(camsim_rtsp_client_parent_class);
    GstSDPMessage* sdp = parent->create_sdp(client, media);
    auto multicast = MulticastOf(reinterpret_cast<CamsimRtspClient*>(client)->owner, media);
    if (!sdp || !multicast || !multicast->always)
        return sdp;
    for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i) {
        auto* smedia = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(sdp, i));
        // Removes the connection lines GStreamer wrote, so that a receiver finds just the
        // multicast group.
        while (gst_sdp_media_connections_len(smedia) > 0)
            gst_sdp_media_remove_connection(smedia, 0);
        gst_sdp_media_add_connection(smedia, "IN", "IP4", multicast->group.c_str(), multicast->ttl, 1);
        // The first medium is video and the other is audio, matching pay0 and pay1.
        gst_sdp_media_set_port_info(smedia, i == 0 ? multicast->videoPort : multicast->audioPort, 1);
    }
    return sdp;
}

// GStreamer's own multicast binds the group port without address reuse, so no receiver on the same host
// could bind it too. A multicast session is therefore sent like a unicast one, from ephemeral ports, to
// the group and port of the device's settings, with 127.0.0.1 as the sending interface; the SETUP reply
// is turned back into its multicast form (ClientSendMessage).
gboolean ClientConfigureTransport(GstRTSPClient* client, GstRTSPContext* ctx, GstRTSPTransport* ct) {
    auto* self = reinterpret_cast<CamsimRtspClient*>(client);
    auto* parent = GST_RTSP_CLIENT_CLASS(camsim_rtsp_client_parent_class);
    auto multicast = MulticastOf(self->owner, ctx->media);
    // Unicast and TCP transports go to GStreamer unchanged, and so does a multicast request for
    // which the device has no settings.
    if (ct->lower_transport != GST_RTSP_LOWER_TRANS_UDP_MCAST || !multicast || !ctx->stream) {
        return parent->configure_client_transport(client, ctx, ct);
    }
    const unsigned port =
        gst_rtsp_stream_get_index(ctx->stream) == 0 ? multicast->videoPort : multicast->audioPort;
    ct->lower_transport = GST_RTSP_LOWER_TRANS_UDP;
    // The transport owns its destination string, so the old one is freed and the new one is
    // allocated with GLib.
    g_free(ct->destination);
    ct->destination = g_strdup(multicast->group.c_str());
    ct->client_port.min = static_cast<gint>(port);
    // RTCP uses the port after RTP: a video port of 5560 gives 5560-5561, both here and in the
    // reply text below.
    ct->client_port.max = static_cast<gint>(port + 1);
    if (!gst_rtsp_stream_allocate_udp_sockets(ctx->stream, G_SOCKET_FAMILY_IPV4, ct, FALSE))
        return FALSE;
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    const unsigned char ttl = static_cast<unsigned char>(multicast->ttl);
    // RTP and RTCP leave through separate sockets, and both need the interface and the TTL;
    // otherwise the system's default route and a TTL of 1 would apply. The getters return
    // references, released in the loop.
    for (GSocket* socket : {gst_rtsp_stream_get_rtp_socket(ctx->stream, G_SOCKET_FAMILY_IPV4),
                            gst_rtsp_stream_get_rtcp_socket(ctx->stream, G_SOCKET_FAMILY_IPV4)}) {
        if (!socket)
            continue;
        const int fd = g_socket_get_fd(socket);
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback);
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        g_object_unref(socket);
    }
    const std::string reply = "RTP/AVP;multicast;destination=" + multicast->group +
                              ";port=" + std::to_string(port) + "-" + std::to_string(port + 1) +
                              ";ttl=" + std::to_string(multicast->ttl);
    g_object_set_data_full(G_OBJECT(client), kMulticastReplyKey, g_strdup(reply.c_str()), g_free);
    return TRUE;
}

void ClientClosed(GstRTSPClient* client) {
    auto* self = reinterpret_cast<CamsimRtspClient*>(client);
    // The counterpart of the increment in ServerCreateClient. Stop waits for this count to reach
    // 0.
    self->owner->shared->clients--;
    auto* parent = GST_RTSP_CLIENT_CLASS(camsim_rtsp_client_parent_class);
    if (parent->closed)
        parent->closed(client);
}

// --- server ------------------------------------------------------------------------------------------

GstRTSPClient* ServerCreateClient(GstRTSPServer* server) {
    // Replaces GStreamer's own client creation, so it has to hand over the session pool, mount
    // points, login and thread pool itself. The getters return references and the setters take
    // their own, hence the unref after each.
    auto* owner = reinterpret_cast<CamsimRtspServer*>(server)->owner;
    auto* client = static_cast<CamsimRtspClient*>(g_object_new(camsim_rtsp_client_get_type(), nullptr));
    client->owner = owner;
    GstRTSPClient* base = GST_RTSP_CLIENT(client);
    GstRTSPSessionPool* pool = gst_rtsp_server_get_session_pool(server);
    gst_rtsp_client_set_session_pool(base, pool);
    g_object_unref(pool);
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
    gst_rtsp_client_set_mount_points(base, mounts);
    g_object_unref(mounts);
    // Without a login there is no auth object. A client keeps the one it got here, so a later
    // ApplyAuth affects new connections only.
    if (GstRTSPAuth* auth = gst_rtsp_server_get_auth(server)) {
        gst_rtsp_client_set_auth(base, auth);
        g_object_unref(auth);
    }
    GstRTSPThreadPool* threads = gst_rtsp_server_get_thread_pool(server);
    gst_rtsp_client_set_thread_pool(base, threads);
    g_object_unref(threads);
    owner->shared->clients++;
    return base;
}

// REMOVE makes the server close the client; nothing is collected in the filter's result list.
GstRTSPFilterResult RemoveClient(GstRTSPServer*, GstRTSPClient*, gpointer) {
    return GST_RTSP_FILTER_REMOVE;
}
GstRTSPFilterResult RemoveSession(GstRTSPSessionPool*, GstRTSPSession*, gpointer) {
    return GST_RTSP_FILTER_REMOVE;
}

gboolean CleanupSessions(gpointer data) {
    // Drops sessions whose time-out has passed; GStreamer does not do this by itself.
    gst_rtsp_session_pool_cleanup(static_cast<GstRTSPSessionPool*>(data));
    return G_SOURCE_CONTINUE;
}

}  // namespace

static void camsim_rtsp_server_class_init(CamsimRtspServerClass* klass) {
    GST_RTSP_SERVER_CLASS(klass)->create_client = &ServerCreateClient;
}
static void camsim_rtsp_server_init(CamsimRtspServer* self) {
    self->owner = nullptr;
}

static void camsim_rtsp_client_class_init(CamsimRtspClientClass* klass) {
    GstRTSPClientClass* c = GST_RTSP_CLIENT_CLASS(klass);
    c->create_sdp = &ClientCreateSdp;
    c->configure_client_transport = &ClientConfigureTransport;
    c->send_message = &ClientSendMessage;
    c->closed = &ClientClosed;
    // One handler serves all these requests, so a delay or silence holds up each kind in the same
    // way.
    c->pre_options_request = &ClientPreRequest;
    c->pre_describe_request = &ClientPreRequest;
    c->pre_setup_request = &ClientPreRequest;
    c->pre_play_request = &ClientPreRequest;
    c->pre_pause_request = &ClientPreRequest;
    c->pre_teardown_request = &ClientPreRequest;
    c->pre_get_parameter_request = &ClientPreRequest;
    c->pre_set_parameter_request = &ClientPreRequest;
}
static void camsim_rtsp_client_init(CamsimRtspClient* self) {
    self->owner = nullptr;
}

static void camsim_media_factory_class_init(CamsimMediaFactoryClass* klass) {
    GstRTSPMediaFactoryClass* f = GST_RTSP_MEDIA_FACTORY_CLASS(klass);
    f->create_element = &FactoryCreateElement;
    f->media_configure = &FactoryMediaConfigure;
}
static void camsim_media_factory_init(CamsimMediaFactory* self) {
    self->owner = nullptr;
    self->channel = 0;
    self->stream = 0;
}

namespace tessarine::camsim {

namespace {

// Gives 24 random lower-case letters, which no client can be expected to send.
std::string RandomPassword() {
    std::random_device rd;
    std::string out;
    for (int i = 0; i < 24; ++i)
        out += static_cast<char>('a' + rd() % 26);
    return out;
}

}  // namespace

// GStreamer's main loop may be using the server, so changes are made on its thread. On that thread
// itself waiting would block forever, so fn runs at once; the same holds before a context exists.
// From another thread the call returns only when the loop gets to it, so the loop must be running
// or about to run.
void RtspServer::Impl::Invoke(const std::function<void()>& fn) {
    if (!context || std::this_thread::get_id() == thread.get_id()) {
        fn();
        return;
    }
    struct Call {
        const std::function<void()>* fn;
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    } call{&fn, {}, {}, false};
    g_main_context_invoke(
        context,
        [](gpointer data) -> gboolean {
            auto* c = static_cast<Call*>(data);
            (*c->fn)();
            std::lock_guard lock(c->m);
            c->done = true;
            // Signalled under the lock: the waiting thread has this object on its stack and could
            // otherwise return and destroy it before notify_all is done.
            c->cv.notify_all();
            return G_SOURCE_REMOVE;
        },
        &call);
    std::unique_lock lock(call.m);
    call.cv.wait(lock, [&] { return call.done; });
}

void RtspServer::Impl::ApplyAuth() {
    const std::string mode = device.RtspAuthMode();
    const bool refuse = shared->faults->refuseLogins.load();
    // Refusing logins needs a login to refuse, so with the fault on even a device in mode
    // "disable" asks for one, by the basic scheme.
    if (mode != "basic" && mode != "digest" && !refuse) {
        gst_rtsp_server_set_auth(server, nullptr);
        return;
    }
    GstRTSPAuth* auth = gst_rtsp_auth_new();
    gst_rtsp_auth_set_realm(auth, device.Profile().model.c_str());
    // A client that logs in gets the role "user", the same name to which Mount grants access; the
    // two must match.
    GstRTSPToken* token =
        gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, "user", nullptr);
    // A random password makes even the right login fail, so the client sees an ordinary 401.
    const std::string pass = refuse ? RandomPassword() : password;
    if (mode == "digest") {
        gst_rtsp_auth_add_digest(auth, user.c_str(), pass.c_str(), token);
        gst_rtsp_auth_set_supported_methods(auth, GST_RTSP_AUTH_DIGEST);
    } else {
        gchar* basic = gst_rtsp_auth_make_basic(user.c_str(), pass.c_str());
        gst_rtsp_auth_add_basic(auth, basic, token);
        g_free(basic);
        gst_rtsp_auth_set_supported_methods(auth, GST_RTSP_AUTH_BASIC);
    }
    gst_rtsp_token_unref(token);
    gst_rtsp_server_set_auth(server, auth);
    g_object_unref(auth);
}

void RtspServer::Impl::Mount() {
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
    // The old paths go first, so a renamed stream is no longer reachable under its former name.
    for (const auto& path : mounted)
        gst_rtsp_mount_points_remove_factory(mounts, path.c_str());
    mounted.clear();
    for (const auto& access : device.Streams()) {
        if (access.rtspName.empty())
            continue;
        auto* factory =
            static_cast<CamsimMediaFactory*>(g_object_new(camsim_media_factory_get_type(), nullptr));
        factory->owner = this;
        factory->channel = access.channel;
        factory->stream = access.stream;
        GstRTSPMediaFactory* base = GST_RTSP_MEDIA_FACTORY(factory);
        // Each client gets a medium and pipeline of its own, built from the settings of that
        // moment.
        gst_rtsp_media_factory_set_shared(base, FALSE);
        // With a login in force GStreamer checks these permissions: access lets a client see the
        // stream, construct lets it build the medium.
        gst_rtsp_media_factory_add_role(base, "user", GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN,
                                        TRUE, GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE,
                                        nullptr);
        // Multicast sessions are set up by ClientConfigureTransport, without an address pool.
        auto protocols = static_cast<GstRTSPLowerTrans>(GST_RTSP_LOWER_TRANS_UDP | GST_RTSP_LOWER_TRANS_TCP |
                                                        GST_RTSP_LOWER_TRANS_UDP_MCAST);
        gst_rtsp_media_factory_set_protocols(base, protocols);
        const std::string path = "/" + access.rtspName;
        gst_rtsp_mount_points_add_factory(mounts, path.c_str(), base);  // takes the reference
        mounted.push_back(path);
    }
    g_object_unref(mounts);
}

RtspServer::RtspServer(Device& device, std::shared_ptr<Faults> faults, EventLog<RtspRequest>& log)
    : impl_(std::make_unique<Impl>(device, std::move(faults), log)) {}

RtspServer::~RtspServer() {
    Stop();
}

bool RtspServer::Start(uint16_t port, const std::string& user, const std::string& password,
                       std::string* error) {
    // Makes a restart possible. It has to come before the lock, which Stop takes itself.
    Stop();
    EnsureGstreamer();
    Impl& s = *impl_;
    std::lock_guard lock(s.lifecycle);
    s.user = user;
    s.password = password;
    s.stopping = false;
    s.context = g_main_context_new();
    s.loop = g_main_loop_new(s.context, FALSE);
    auto* server = static_cast<CamsimRtspServer*>(g_object_new(camsim_rtsp_server_get_type(), nullptr));
    server->owner = &s;
    s.server = GST_RTSP_SERVER(server);
    gst_rtsp_server_set_address(s.server, "127.0.0.1");
    const std::string service = std::to_string(port);
    gst_rtsp_server_set_service(s.server, service.c_str());
    s.threads = gst_rtsp_server_get_thread_pool(s.server);
    // ClientPreRequest blocks its thread during a delay or silence, so clients are spread over
    // many threads; on a single one, one held client would hold up the others.
    gst_rtsp_thread_pool_set_max_threads(s.threads, 64);
    // Login and mounts are in place before the server accepts its first connection. They can be
    // called directly, since the loop thread does not run yet.
    s.ApplyAuth();
    s.Mount();
    s.source = gst_rtsp_server_attach(s.server, s.context);
    // Attaching fails if, for example, the port is taken. Everything created so far is released
    // and the pointers are cleared, so a later Stop finds nothing to do.
    if (s.source == 0) {
        if (error)
            *error = "cannot start the RTSP server on 127.0.0.1:" + service;
        g_object_unref(s.threads);
        s.threads = nullptr;
        g_object_unref(s.server);
        s.server = nullptr;
        g_main_loop_unref(s.loop);
        s.loop = nullptr;
        g_main_context_unref(s.context);
        s.context = nullptr;
        return false;
    }
    // Asked from the server, because port 0 lets the system choose a free one.
    s.port = static_cast<uint16_t>(gst_rtsp_server_get_bound_port(s.server));
    GstRTSPSessionPool* pool = gst_rtsp_server_get_session_pool(s.server);
    GSource* cleanup = g_timeout_source_new_seconds(2);
    // The source takes over the reference to the pool and releases it when it is destroyed.
    g_source_set_callback(cleanup, &CleanupSessions, pool, g_object_unref);
    g_source_attach(cleanup, s.context);
    g_source_unref(cleanup);
    s.thread = std::thread([&s] {
        // Makes asynchronous work begun on this thread report back to the server's own context,
        // not to the process-wide default one.
        g_main_context_push_thread_default(s.context);
        g_main_loop_run(s.loop);
        g_main_context_pop_thread_default(s.context);
    });
    return true;
}

// The order matters: release waiting requests, close clients and sessions on the loop thread, wait
// for them to go, and only then end the loop and free the objects. Calling it on a stopped server
// does nothing.
void RtspServer::Stop() {
    Impl& s = *impl_;
    std::lock_guard lock(s.lifecycle);
    if (!s.server)
        return;
    // Set before Changed, so that a held request which looks again finds the server stopping;
    // otherwise its client could not close.
    s.stopping = true;
    s.shared->faults->Changed();
    s.Invoke([&s] {
        gst_rtsp_server_client_filter(s.server, &RemoveClient, nullptr);
        GstRTSPSessionPool* pool = gst_rtsp_server_get_session_pool(s.server);
        // Sessions are removed as well, since one can outlive its connection and keep its medium
        // alive.
        g_list_free_full(gst_rtsp_session_pool_filter(pool, &RemoveSession, nullptr), g_object_unref);
        g_object_unref(pool);
        GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(s.server);
        for (const auto& path : s.mounted)
            gst_rtsp_mount_points_remove_factory(mounts, path.c_str());
        g_object_unref(mounts);
        s.mounted.clear();
        // From here on no new client can connect, so the wait below is not prolonged by newcomers.
        if (GSource* source = g_main_context_find_source_by_id(s.context, s.source))
            g_source_destroy(source);
        s.source = 0;
    });
    // Clients close and media go down on their own threads.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Clients point to this Impl without owning it, so they should be gone before it is. The
    // deadline keeps a stuck pipeline from blocking the caller for more than about ten seconds.
    while ((s.shared->clients.load() > 0 || MediaAlive() > 0) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The Invoke above has returned, so the loop is known to run; a quit before g_main_loop_run
    // would be lost.
    g_main_loop_quit(s.loop);
    if (s.thread.joinable())
        s.thread.join();
    g_object_unref(s.threads);
    s.threads = nullptr;
    g_object_unref(s.server);
    s.server = nullptr;
    g_main_loop_unref(s.loop);
    s.loop = nullptr;
    g_main_context_unref(s.context);
    s.context = nullptr;
}

uint16_t RtspServer::Port() const {
    return impl_->port;
}

// Call after the stream names in the store change. Media already built belong to their clients and
// are not touched.
void RtspServer::RefreshMounts() {
    Impl& s = *impl_;
    std::lock_guard lock(s.lifecycle);
    if (!s.server)
        return;
    s.Invoke([&s] { s.Mount(); });
}

// Call after the login mode or the refusal fault changes; connected clients keep the login object
// they began with.
void RtspServer::RefreshAuth() {
    Impl& s = *impl_;
    std::lock_guard lock(s.lifecycle);
    if (!s.server)
        return;
    s.Invoke([&s] { s.ApplyAuth(); });
}

void RtspServer::SendBye() {
    for (GstRTSPMedia* media : impl_->shared->LiveMedia()) {
        if (GstElement* element = gst_rtsp_media_get_element(media)) {
            // At end of stream GStreamer's RTP session sends an RTCP BYE, as a device does when it
            // ends a stream. The event is consumed by the call, so each medium gets a new one.
            gst_element_send_event(element, gst_event_new_eos());
            gst_object_unref(element);
        }
        g_object_unref(media);
    }
}

// Cuts the connections but, unlike Stop, leaves the server listening, so clients can connect again
// at once.
void RtspServer::CloseConnections() {
    Impl& s = *impl_;
    std::lock_guard lock(s.lifecycle);
    if (!s.server)
        return;
    s.Invoke([&s] { gst_rtsp_server_client_filter(s.server, &RemoveClient, nullptr); });
}

unsigned RtspServer::Clients() const {
    // A negative count would turn into a huge number when converted to unsigned.
    return static_cast<unsigned>(std::max(0, impl_->shared->clients.load()));
}

// Counts by taking strong references and releasing them at once; on the way LiveMedia forgets the
// media that are gone.
unsigned RtspServer::MediaAlive() const {
    auto live = impl_->shared->LiveMedia();
    for (GstRTSPMedia* media : live)
        g_object_unref(media);
    return static_cast<unsigned>(live.size());
}

uint64_t RtspServer::RtpPackets() const {
    // The packets that passed the probes, including those sent late but not those dropped.
    return impl_->shared->packets.load();
}

}  // namespace tessarine::camsim
