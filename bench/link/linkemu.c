// zl-linkemu: an emulated network link on loopback for bench/link (the kernel here has no
// netem). The TCP packets from one port reach this program through netfilter queue QUEUE, the
// ones to it through QUEUE + 1; each direction is a link of its own: a drop-tail buffer, the
// packet's time on the wire at the link's rate, then a one-way delay, so that the round trip
// is twice the delay.
//
//   zl-linkemu QUEUE PORT DELAY_US RATE_BIT_PER_S BUFFER_BYTES [--gso] [--trace FILE]
//
// The kernel cuts loopback's 64 KiB super-packets into MSS-sized segments before they reach
// the queue, so the buffer takes or drops one segment at a time, as a router does; a dropped
// super-packet would lose up to 44 segments in a row. --gso keeps the super-packets (far
// fewer packets to handle, but bursts of loss no real link has). --trace writes, per 10 ms
// of the monotonic clock, the bytes and packets the server's direction passed and the
// packets it dropped.
// Runs until SIGINT or SIGTERM, then prints what it passed and dropped and the CPU time it
// took.

#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <libnetfilter_queue/libnetfilter_queue.h>
#include <linux/netfilter.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>

#define RING (1u << 20)
#define BATCH 64
#define BIN_NS 10000000LL
#define BINS (1u << 17)  // 22 minutes of 10 ms

struct held {
    uint32_t id, len;
    int64_t due_ns;
};

struct link {
    struct nfq_q_handle* qh;
    int64_t free_at_ns;  // when the wire is free for the next packet
    struct held ring[RING];
    uint32_t head, tail;
    uint64_t passed, dropped, bytes;
};

struct bin {
    int64_t start_ns;
    uint64_t bytes, segments, drops;
};

static struct link links[2];  // 0: from the port (down), 1: to it (up)
static int64_t delay_ns;
static double ns_per_byte;
static int64_t buffer_ns;
static volatile sig_atomic_t stop;
static uint64_t lost_messages;
static struct bin* trace;
static uint32_t trace_used;

static int64_t now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static void on_signal(int sig) {
    (void)sig;
    stop = 1;
}

static struct bin* bin_at(int64_t t) {
    if (!trace) return NULL;
    const int64_t start = t - t % BIN_NS;
    if (trace_used && trace[trace_used - 1].start_ns == start) return &trace[trace_used - 1];
    if (trace_used == BINS) return NULL;
    trace[trace_used] = (struct bin){start, 0, 0, 0};
    return &trace[trace_used++];
}

static int on_packet(struct nfq_q_handle* qh, struct nfgenmsg* msg, struct nfq_data* nfa,
                     void* data) {
    (void)msg;
    struct link* l = data;
    struct nfqnl_msg_packet_hdr* ph = nfq_get_msg_packet_hdr(nfa);
    if (!ph) return 0;
    const uint32_t id = ntohl(ph->packet_id);
    unsigned char* payload = NULL;
    const int got = nfq_get_payload(nfa, &payload);
    uint32_t len = (uint32_t)(got > 0 ? got : 0);
    if (got >= (int)sizeof(struct iphdr)) len = ntohs(((const struct iphdr*)payload)->tot_len);
    const int64_t now = now_ns();
    const int64_t start = l->free_at_ns > now ? l->free_at_ns : now;
    if (start - now > buffer_ns || l->tail - l->head >= RING) {
        l->dropped++;
        if (l == &links[0]) {
            struct bin* b = bin_at(now);
            if (b) b->drops++;
        }
        return nfq_set_verdict(qh, id, NF_DROP, 0, NULL);
    }
    l->free_at_ns = start + (int64_t)(len * ns_per_byte);
    l->ring[l->tail % RING] = (struct held){id, len, l->free_at_ns + delay_ns};
    l->tail++;
    l->bytes += len;
    return 0;
}

static struct nfq_q_handle* open_queue(struct nfq_handle* h, int queue, struct link* l,
                                       int gso) {
    struct nfq_q_handle* qh = nfq_create_queue(h, (uint16_t)queue, &on_packet, l);
    if (!qh) {
        perror("nfq_create_queue");
        exit(1);
    }
    // Headers are enough: the length comes from the IP header.
    if (nfq_set_mode(qh, NFQNL_COPY_PACKET, 64) < 0) perror("nfq_set_mode");
    if (nfq_set_queue_maxlen(qh, 1 << 18) < 0) perror("nfq_set_queue_maxlen");
    if (nfq_set_queue_flags(qh, NFQA_CFG_F_GSO, gso ? NFQA_CFG_F_GSO : 0) < 0)
        perror("NFQA_CFG_F_GSO");
    return qh;
}

int main(int argc, char** argv) {
    int gso = 0;
    const char* trace_path = NULL;
    int positional = 0;
    const char* args[5];
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--gso")) {
            gso = 1;
        } else if (!strcmp(argv[i], "--trace") && i + 1 < argc) {
            trace_path = argv[++i];
        } else if (positional < 5) {
            args[positional++] = argv[i];
        } else {
            positional = 6;
        }
    }
    if (positional != 5) {
        fprintf(stderr, "usage: zl-linkemu QUEUE PORT DELAY_US RATE_BIT_PER_S BUFFER_BYTES "
                        "[--gso] [--trace FILE]\n");
        return 2;
    }
    const int queue = atoi(args[0]);
    (void)atoi(args[1]);  // the port: the netfilter rules choose the queue by it
    delay_ns = atoll(args[2]) * 1000;
    const double rate = atof(args[3]);
    ns_per_byte = 8e9 / rate;
    buffer_ns = (int64_t)(atof(args[4]) * ns_per_byte);
    if (trace_path) trace = calloc(BINS, sizeof *trace);

    struct nfq_handle* h = nfq_open();
    if (!h) {
        perror("nfq_open");
        return 1;
    }
    links[0].qh = open_queue(h, queue, &links[0], gso);
    links[1].qh = open_queue(h, queue + 1, &links[1], gso);
    nfnl_rcvbufsiz(nfq_nfnlh(h), 64 << 20);
    const int fd = nfq_fd(h);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, NULL);
    sigaction(SIGTERM, &sa, NULL);
    printf("ready\n");
    fflush(stdout);

    // Several messages per system call: at 1 Gbit/s a direction carries about 85,000
    // segments a second.
    static char bufs[BATCH][1024];
    struct iovec iov[BATCH];
    struct mmsghdr msgs[BATCH];
    for (int i = 0; i < BATCH; ++i) {
        iov[i] = (struct iovec){bufs[i], sizeof bufs[i]};
        memset(&msgs[i], 0, sizeof msgs[i]);
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
    }
    while (!stop) {
        int64_t next = -1;
        for (int d = 0; d < 2; ++d) {
            struct link* l = &links[d];
            if (l->head == l->tail) continue;
            const int64_t due = l->ring[l->head % RING].due_ns;
            if (next < 0 || due < next) next = due;
        }
        struct timespec timeout = {0, 100000000};
        if (next >= 0) {
            int64_t wait = next - now_ns();
            if (wait < 0) wait = 0;
            timeout.tv_sec = wait / 1000000000;
            timeout.tv_nsec = wait % 1000000000;
        }
        struct pollfd pfd = {fd, POLLIN, 0};
        const int ready = ppoll(&pfd, 1, &timeout, NULL);
        if (ready < 0 && errno != EINTR) {
            perror("ppoll");
            break;
        }
        if (ready > 0) {
            for (;;) {
                for (int i = 0; i < BATCH; ++i)
                    msgs[i].msg_hdr.msg_flags = 0;
                const int n = recvmmsg(fd, msgs, BATCH, MSG_DONTWAIT, NULL);
                if (n < 0) {
                    if (errno == ENOBUFS) {
                        lost_messages++;
                        continue;
                    }
                    break;
                }
                for (int i = 0; i < n; ++i)
                    nfq_handle_packet(h, bufs[i], (int)msgs[i].msg_len);
                if (n < BATCH) break;
            }
        }
        // Each direction is one queue in arrival order, so one verdict passes every packet
        // that is due (the dropped ones already had theirs).
        const int64_t now = now_ns();
        for (int d = 0; d < 2; ++d) {
            struct link* l = &links[d];
            struct bin* b = d == 0 ? bin_at(now) : NULL;
            uint32_t last = 0;
            int any = 0;
            while (l->head != l->tail && l->ring[l->head % RING].due_ns <= now) {
                const struct held* p = &l->ring[l->head % RING];
                last = p->id;
                any = 1;
                if (b) {
                    b->bytes += p->len;
                    b->segments++;
                }
                l->head++;
                l->passed++;
            }
            if (any) nfq_set_verdict_batch(l->qh, last, NF_ACCEPT);
        }
    }
    // Whatever is still held goes now, so no connection is left hanging.
    for (int d = 0; d < 2; ++d) {
        struct link* l = &links[d];
        if (l->head != l->tail)
            nfq_set_verdict_batch(l->qh, l->ring[(l->tail - 1) % RING].id, NF_ACCEPT);
    }
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    printf("down: %llu packets, %llu bytes, %llu dropped; up: %llu packets, %llu dropped; "
           "lost queue messages %llu; CPU %.2f s\n",
           (unsigned long long)links[0].passed, (unsigned long long)links[0].bytes,
           (unsigned long long)links[0].dropped, (unsigned long long)links[1].passed,
           (unsigned long long)links[1].dropped, (unsigned long long)lost_messages,
           ru.ru_utime.tv_sec + ru.ru_stime.tv_sec +
               (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6);
    if (trace_path) {
        FILE* f = fopen(trace_path, "w");
        if (f) {
            for (uint32_t i = 0; i < trace_used; ++i)
                fprintf(f, "%.3f %llu %llu %llu\n", trace[i].start_ns / 1e9,
                        (unsigned long long)trace[i].bytes, (unsigned long long)trace[i].segments,
                        (unsigned long long)trace[i].drops);
            fclose(f);
        }
    }
    nfq_destroy_queue(links[0].qh);
    nfq_destroy_queue(links[1].qh);
    nfq_close(h);
    return 0;
}
