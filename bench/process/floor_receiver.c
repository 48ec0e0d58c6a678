/* The cost floor of receiving RTSP streams over UDP: N sessions set up with DESCRIBE, SETUP (every
 * media of the description) and PLAY, then one thread waits on every socket with epoll and reads
 * each with recvmmsg, 64 datagrams at a time; payloads are counted and discarded.
 *
 * usage: floor_receiver URL N
 * Runs until SIGINT or SIGTERM, then prints one line of counters:
 *   sessions=N packets=P video_frames=F first_frame_s=S last_frame_s=L seq_gaps=G
 * video_frames counts RTP packets with the marker bit on video media (one per access unit);
 * the times are seconds from the program's start; seq_gaps counts packets missing by sequence number.
 * Keeps each session alive with GET_PARAMETER every 20 s (it sends no RTCP).
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define BATCH 64
#define DATAGRAM 2048
#define MAX_MEDIA 4
#define KEEPALIVE_S 20

struct port {
    int fd;
    int rtp;   /* 0: the RTCP port */
    int video; /* video media */
    int have_seq;
    uint16_t seq;
};

struct session {
    int rtsp;
    int cseq;
    char id[128];
    char url[512];
};

static volatile sig_atomic_t stopping;
static const char* host_name;
static int host_port;

static void on_signal(int sig) {
    (void)sig;
    stopping = 1;
}

static double now_s(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

static void die(const char* what) {
    fprintf(stderr, "floor_receiver: %s: %s\n", what, errno ? strerror(errno) : "failed");
    exit(1);
}

static int connect_rtsp(void) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in to = {.sin_family = AF_INET, .sin_port = htons(host_port)};
    if (fd < 0 || inet_pton(AF_INET, host_name, &to.sin_addr) != 1 ||
        connect(fd, (struct sockaddr*)&to, sizeof to) < 0)
        die("connect");
    return fd;
}

/* Sends a request and reads its reply (headers and body) into reply; returns the body. */
static char* request(struct session* s, const char* method, const char* url, const char* extra, char* reply,
                     size_t room) {
    char text[2048];
    int n = snprintf(text, sizeof text,
                     "%s %s RTSP/1.0\r\nCSeq: %d\r\nUser-Agent: floor_receiver\r\n%s%s%s\r\n", method, url,
                     ++s->cseq, s->id[0] ? "Session: " : "", s->id[0] ? s->id : "", s->id[0] ? "\r\n" : "");
    if (extra)
        n += snprintf(text + n - 2, sizeof text - n + 2, "%s\r\n", extra) - 2;
    if (write(s->rtsp, text, (size_t)n) != n)
        die("send");
    size_t have = 0;
    char* body = NULL;
    long length = 0;
    for (;;) {
        ssize_t got = read(s->rtsp, reply + have, room - 1 - have);
        if (got <= 0)
            die("reply");
        have += (size_t)got;
        reply[have] = 0;
        char* end = strstr(reply, "\r\n\r\n");
        if (!end)
            continue;
        if (!body) {
            body = end + 4;
            const char* cl = strcasestr(reply, "\nContent-Length:");
            length = cl && cl < end ? strtol(cl + 16, NULL, 10) : 0;
        }
        if ((long)(reply + have - body) >= length)
            break;
    }
    if (strncmp(reply, "RTSP/1.0 200", 12) != 0) {
        fprintf(stderr, "floor_receiver: %s %s: %.80s\n", method, url, reply);
        exit(1);
    }
    return body;
}

static const char* header(const char* reply, const char* name, char* out, size_t room) {
    char key[64];
    snprintf(key, sizeof key, "\n%s:", name);
    const char* at = strcasestr(reply, key);
    if (!at)
        return NULL;
    at += strlen(key);
    while (*at == ' ')
        ++at;
    size_t n = strcspn(at, "\r\n");
    if (n >= room)
        n = room - 1;
    memcpy(out, at, n);
    out[n] = 0;
    return out;
}

static int bind_udp(int port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    struct sockaddr_in at = {.sin_family = AF_INET, .sin_port = htons(port)};
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0)
        die("socket");
    int size = 2 * 1024 * 1024;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (bind(fd, (struct sockaddr*)&at, sizeof at) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/* An even port and the one above it. */
static void bind_pair(int fds[2], int* port) {
    for (int tries = 0; tries < 1000; ++tries) {
        int fd = bind_udp(0);
        struct sockaddr_in at;
        socklen_t len = sizeof at;
        if (fd < 0 || getsockname(fd, (struct sockaddr*)&at, &len) < 0)
            die("bind");
        int p = ntohs(at.sin_port);
        if (p % 2 == 0 && p < 65535) {
            int rtcp = bind_udp(p + 1);
            if (rtcp >= 0) {
                fds[0] = fd;
                fds[1] = rtcp;
                *port = p;
                return;
            }
        }
        close(fd);
    }
    die("no port pair");
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: floor_receiver rtsp://HOST:PORT/PATH N\n");
        return 2;
    }
    const char* url = argv[1];
    const int n = atoi(argv[2]);
    static char host[256];
    if (sscanf(url, "rtsp://%255[^:/]:%d", host, &host_port) != 2 || n <= 0) {
        fprintf(stderr, "floor_receiver: give rtsp://HOST:PORT/PATH and a count\n");
        return 2;
    }
    host_name = host;
    const double started = now_s();
    struct sigaction sa = {.sa_handler = on_signal};
    sigaction(SIGINT, &sa, NULL);
    sigaction(SIGTERM, &sa, NULL);

    struct session* sessions = calloc((size_t)n, sizeof *sessions);
    struct port* ports = calloc((size_t)n * MAX_MEDIA * 2, sizeof *ports);
    int nports = 0;
    int ep = epoll_create1(EPOLL_CLOEXEC);
    static char reply[65536];
    for (int i = 0; i < n; ++i) {
        struct session* s = &sessions[i];
        s->rtsp = connect_rtsp();
        snprintf(s->url, sizeof s->url, "%s", url);
        char* sdp = request(s, "DESCRIBE", url, "Accept: application/sdp\r\n", reply, sizeof reply);
        char base[512];
        if (!header(reply, "Content-Base", base, sizeof base))
            snprintf(base, sizeof base, "%s/", url);
        /* The control of each media section, and whether it is video. */
        char controls[MAX_MEDIA][256];
        int video[MAX_MEDIA];
        int media = -1;
        for (char* line = sdp; line && *line; line = strchr(line, '\n') ? strchr(line, '\n') + 1 : NULL) {
            if (strncmp(line, "m=", 2) == 0 && media + 1 < MAX_MEDIA) {
                ++media;
                video[media] = strncmp(line, "m=video", 7) == 0;
                controls[media][0] = 0;
            } else if (media >= 0 && strncmp(line, "a=control:", 10) == 0) {
                size_t len = strcspn(line + 10, "\r\n");
                snprintf(controls[media], sizeof controls[media], "%.*s", (int)len, line + 10);
            }
        }
        for (int m = 0; m <= media; ++m) {
            char target[1024];
            if (strncmp(controls[m], "rtsp://", 7) == 0)
                snprintf(target, sizeof target, "%s", controls[m]);
            else
                snprintf(target, sizeof target, "%s%s%s", base, base[strlen(base) - 1] == '/' ? "" : "/",
                         controls[m]);
            int fds[2], port;
            bind_pair(fds, &port);
            char transport[128];
            snprintf(transport, sizeof transport, "Transport: RTP/AVP;unicast;client_port=%d-%d\r\n", port,
                     port + 1);
            request(s, "SETUP", target, transport, reply, sizeof reply);
            if (!s->id[0]) {
                header(reply, "Session", s->id, sizeof s->id);
                s->id[strcspn(s->id, ";")] = 0;
            }
            for (int k = 0; k < 2; ++k) {
                struct port* p = &ports[nports];
                p->fd = fds[k];
                p->rtp = k == 0;
                p->video = video[m];
                struct epoll_event ev = {.events = EPOLLIN, .data.ptr = p};
                if (epoll_ctl(ep, EPOLL_CTL_ADD, p->fd, &ev) < 0)
                    die("epoll_ctl");
                ++nports;
            }
        }
        snprintf(s->url, sizeof s->url, "%s", base);
        request(s, "PLAY", base, "Range: npt=0-\r\n", reply, sizeof reply);
    }

    static uint8_t buffers[BATCH][DATAGRAM];
    struct mmsghdr msgs[BATCH];
    struct iovec iov[BATCH];
    for (int k = 0; k < BATCH; ++k) {
        iov[k].iov_base = buffers[k];
        iov[k].iov_len = DATAGRAM;
        memset(&msgs[k], 0, sizeof msgs[k]);
        msgs[k].msg_hdr.msg_iov = &iov[k];
        msgs[k].msg_hdr.msg_iovlen = 1;
    }
    uint64_t packets = 0, frames = 0, gaps = 0;
    double first = -1, last = -1, keepalive = now_s() + KEEPALIVE_S;
    struct epoll_event events[64];
    while (!stopping) {
        int timeout = (int)((keepalive - now_s()) * 1000);
        int ready = epoll_wait(ep, events, 64, timeout > 0 ? timeout : 0);
        if (ready < 0 && errno != EINTR)
            die("epoll_wait");
        for (int e = 0; e < ready; ++e) {
            struct port* p = events[e].data.ptr;
            int got;
            do {
                got = recvmmsg(p->fd, msgs, BATCH, MSG_DONTWAIT, NULL);
                for (int k = 0; k < got && p->rtp; ++k) {
                    const uint8_t* b = buffers[k];
                    if (msgs[k].msg_len < 12)
                        continue;
                    ++packets;
                    uint16_t seq = (uint16_t)(b[2] << 8 | b[3]);
                    if (p->have_seq && seq != (uint16_t)(p->seq + 1))
                        gaps += (uint16_t)(seq - p->seq - 1) < 1000 ? (uint16_t)(seq - p->seq - 1) : 0;
                    p->seq = seq;
                    p->have_seq = 1;
                    if (p->video && (b[1] & 0x80)) {
                        ++frames;
                        last = now_s() - started;
                        if (first < 0)
                            first = last;
                    }
                }
            } while (got == BATCH);
        }
        if (now_s() >= keepalive) {
            for (int i = 0; i < n; ++i) {
                char text[1024];
                int len = snprintf(text, sizeof text,
                                   "GET_PARAMETER %s RTSP/1.0\r\nCSeq: %d\r\nSession: %s\r\n\r\n",
                                   sessions[i].url, ++sessions[i].cseq, sessions[i].id);
                if (write(sessions[i].rtsp, text, (size_t)len) != len)
                    die("keep-alive");
                /* The replies are small and are left in the socket. */
            }
            keepalive = now_s() + KEEPALIVE_S;
        }
    }
    printf("sessions=%d packets=%llu video_frames=%llu first_frame_s=%.3f last_frame_s=%.3f seq_gaps=%llu\n",
           n, (unsigned long long)packets, (unsigned long long)frames, first, last, (unsigned long long)gaps);
    fflush(stdout);
    return 0;
}
