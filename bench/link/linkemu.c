// zl-linkemu: an emulated network link on loopback for bench/link (the kernel here has no
// netem). The TCP packets to and from one port reach this program through a netfilter queue;
// each direction is a link of its own: a drop-tail buffer, the packet's time on the wire at
// the link's rate, then a one-way delay, so that the round trip is twice the delay.
//
//   zl-linkemu QUEUE PORT DELAY_US RATE_BIT_PER_S BUFFER_BYTES
//
// The queue keeps segmentation offload (a packet may be a 64 KiB super-packet of MSS-sized
// segments, as loopback sends them), so the program sees a few thousand packets a second at
// 1 Gbit/s. Runs until SIGINT or SIGTERM, then prints what it passed and dropped.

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
#include <sys/socket.h>
#include <time.h>

#define RING (1u << 20)

struct held {
    uint32_t id;
    int64_t due_ns;
};

struct link {
    int64_t free_at_ns;  // when the wire is free for the next packet
    struct held ring[RING];
    uint32_t head, tail;
    uint64_t passed, dropped, bytes;
};

static struct link links[2];  // 0: from the port (down), 1: to it (up)
static uint16_t port;
static int64_t delay_ns;
static double ns_per_byte;
static int64_t buffer_ns;
static volatile sig_atomic_t stop;
static uint64_t lost_messages;

static int64_t now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static void on_signal(int sig) {
    (void)sig;
    stop = 1;
}

static int on_packet(struct nfq_q_handle* qh, struct nfgenmsg* msg, struct nfq_data* nfa,
                     void* data) {
    (void)msg;
    (void)data;
    struct nfqnl_msg_packet_hdr* ph = nfq_get_msg_packet_hdr(nfa);
    if (!ph) return 0;
    const uint32_t id = ntohl(ph->packet_id);
    unsigned char* payload = NULL;
    const int got = nfq_get_payload(nfa, &payload);
    int dir = 1;
    uint32_t len = (uint32_t)(got > 0 ? got : 0);
    if (got >= (int)sizeof(struct iphdr)) {
        const struct iphdr* ip = (const struct iphdr*)payload;
        len = ntohs(ip->tot_len);
        const int ihl = ip->ihl * 4;
        if (ip->protocol == IPPROTO_TCP && got >= ihl + 4) {
            const struct tcphdr* tcp = (const struct tcphdr*)(payload + ihl);
            if (ntohs(tcp->source) == port) dir = 0;
        }
    }
    struct link* l = &links[dir];
    const int64_t now = now_ns();
    const int64_t start = l->free_at_ns > now ? l->free_at_ns : now;
    if (start - now > buffer_ns || l->tail - l->head >= RING) {
        l->dropped++;
        return nfq_set_verdict(qh, id, NF_DROP, 0, NULL);
    }
    l->free_at_ns = start + (int64_t)(len * ns_per_byte);
    l->ring[l->tail % RING] = (struct held){id, l->free_at_ns + delay_ns};
    l->tail++;
    l->bytes += len;
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: zl-linkemu QUEUE PORT DELAY_US RATE_BIT_PER_S BUFFER_BYTES\n");
        return 2;
    }
    const int queue = atoi(argv[1]);
    port = (uint16_t)atoi(argv[2]);
    delay_ns = atoll(argv[3]) * 1000;
    const double rate = atof(argv[4]);
    ns_per_byte = 8e9 / rate;
    buffer_ns = (int64_t)(atof(argv[5]) * ns_per_byte);

    struct nfq_handle* h = nfq_open();
    if (!h) {
        perror("nfq_open");
        return 1;
    }
    struct nfq_q_handle* qh = nfq_create_queue(h, (uint16_t)queue, &on_packet, NULL);
    if (!qh) {
        perror("nfq_create_queue");
        return 1;
    }
    // Headers are enough: the length comes from the IP header.
    if (nfq_set_mode(qh, NFQNL_COPY_PACKET, 64) < 0) perror("nfq_set_mode");
    if (nfq_set_queue_maxlen(qh, 1 << 18) < 0) perror("nfq_set_queue_maxlen");
    if (nfq_set_queue_flags(qh, NFQA_CFG_F_GSO, NFQA_CFG_F_GSO) < 0) perror("NFQA_CFG_F_GSO");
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

    static char buf[1 << 16];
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
                const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n < 0) {
                    if (errno == ENOBUFS) {
                        lost_messages++;
                        continue;
                    }
                    break;
                }
                nfq_handle_packet(h, buf, (int)n);
            }
        }
        const int64_t now = now_ns();
        for (int d = 0; d < 2; ++d) {
            struct link* l = &links[d];
            while (l->head != l->tail && l->ring[l->head % RING].due_ns <= now) {
                nfq_set_verdict(qh, l->ring[l->head % RING].id, NF_ACCEPT, 0, NULL);
                l->head++;
                l->passed++;
            }
        }
    }
    // Whatever is still held goes now, so no connection is left hanging.
    for (int d = 0; d < 2; ++d) {
        struct link* l = &links[d];
        for (; l->head != l->tail; l->head++)
            nfq_set_verdict(qh, l->ring[l->head % RING].id, NF_ACCEPT, 0, NULL);
    }
    printf("down: %llu packets, %llu bytes, %llu dropped; up: %llu packets, %llu dropped; "
           "lost queue messages %llu\n",
           (unsigned long long)links[0].passed, (unsigned long long)links[0].bytes,
           (unsigned long long)links[0].dropped, (unsigned long long)links[1].passed,
           (unsigned long long)links[1].dropped, (unsigned long long)lost_messages);
    nfq_destroy_queue(qh);
    nfq_close(h);
    return 0;
}
