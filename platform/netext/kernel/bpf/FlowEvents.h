/* What the kernel programs and the flow source share: the layout of ring-buffer
 * events, map keys and values. Plain C with fixed-width types, so that the BPF
 * object and the C++ source read the same bytes. */
#ifndef KESTOVAR_FLOW_EVENTS_H
#define KESTOVAR_FLOW_EVENTS_H

#include <linux/types.h>

/* Executable paths walked in the kernel: this many components of this many bytes. */
#define KV_PATH_COMPONENTS 24
#define KV_PATH_NAME_LEN 64

/* Every event starts with its kind (a __u32): a struct kv_event, kv_closed, kv_moved, kv_refused
 * or kv_refused_ended. */
enum kv_event_kind {
    KV_EVENT_NEW_FLOW = 1,
    KV_EVENT_CLOSED = 2,
    KV_EVENT_MOVED = 3,
    KV_EVENT_REFUSED = 4,
    KV_EVENT_REFUSED_ENDED = 5,
};

/* The counters array: its slots. */
enum kv_counter {
    KV_COUNTER_DROPPED_EVENTS = 0,
    KV_COUNTER_DENIED = 1,
    KV_COUNTER_DROPPED_PATHS = 2,
    KV_COUNTER_UNCOUNTED_FLOWS = 3, /* the sockets map was full */
    KV_COUNTER_UNNOTED_MOVES = 4,   /* a move's note found the ring full */
    /* Wake-ups of the flow source the programs asked for, by cause: the first flows
     * of an executable it does not know yet, and the first event after a look that
     * found nothing (a quiet source waits for the kernel). */
    KV_COUNTER_NEW_EXECUTABLE_WAKEUPS = 5,
    KV_COUNTER_QUIET_WAKEUPS = 6,
    KV_COUNTER_COUNT = 7,
};

/* An executable as the kernel names it: super block device (kernel encoding:
 * major << 20 | minor) and inode number. */
struct kv_exe_key {
    __u64 dev;
    __u64 ino;
};

/* Which policy maps hold entries: the hooks look into those only. */
enum kv_rules {
    KV_RULES_BLOCKED_EXECUTABLES = 1,
    KV_RULES_BLOCKED_CGROUPS = 2,
    KV_RULES_BLOCKED_LINEAGES = 4,
    KV_RULES_BLOCKED_UNITS = 8,
    KV_RULES_BLOCKED_PATHS = 16,
    KV_RULES_WATCHED_EXECUTABLES = 32,
};

/* A blocked program's place: a folder (device in kernel encoding, inode), the
 * name of the program's own folder in it (empty when the folder is the
 * program's own) and the program's name, zero-padded (each cut at
 * KV_PATH_NAME_LEN - 1 bytes). A place is kept under its own folder and under
 * that folder's parent, so that it holds when its whole folder is replaced. */
struct kv_path_key {
    __u64 dir_dev;
    __u64 dir_ino;
    char folder[KV_PATH_NAME_LEN];
    char name[KV_PATH_NAME_LEN];
};

/* An application identity as systemd unit names carry it (a desktop id, a
 * Flatpak id, a snap name), zero-padded; longer ones are cut here. */
#define KV_UNIT_NAME_LEN 64
struct kv_unit_key {
    char name[KV_UNIT_NAME_LEN];
};

/* The one slot of the settings array. */
struct kv_settings {
    __u32 lockdown;     /* everything is refused but the exempt executables */
    __u32 rules;        /* enum kv_rules bits; written after the maps they name */
    __u64 ns_per_tick;  /* boot-time nanoseconds in one clock tick of /proc's start times */
};

/* A process in the lineage of an application: made at its fork from a
 * process that was in it (or ran an executable that starts one), or handed
 * over for a process of that application that was running already. Keyed by
 * the process id (tgid); its start time tells a later process under the same
 * id apart. A refusing lineage is a blocked application's: everything in it is
 * refused but the programs spared there. A watched one is an allowed
 * application's that holds rules on programs it runs: those programs alone are
 * refused in it. The root is what the user chose (the executable, or the
 * application), never a process: the lineage stays for as long as that rule
 * is in force, also after the process it started in is gone. */
struct kv_lineage {
    __u64 start_ticks; /* the process's start, in /proc's clock ticks after boot */
    __u64 root_dev;    /* an executable the lineage started from, or 0 */
    __u64 root_ino;
    __u64 root_application; /* the application it belongs to (its key's hash), 0 when unknown */
    __u32 refusing;         /* 1: a blocked application's; 0: only watched */
    __u32 pad;
};

/* A program inside one application's lineage: the application's key's hash and
 * the executable. */
struct kv_scoped_exe_key {
    __u64 application;
    __u64 dev;
    __u64 ino;
};

/* A flow's counters. Bytes are payload bytes
 * (TCP: the stack's acked and received sequence counts; UDP: datagram payload). */
struct kv_flow_bytes {
    __u64 bytes_in;
    __u64 bytes_out;
    __u8 local_addr[16]; /* the socket's own family's form; IPv4 in the first 4 bytes */
    __u16 local_port;    /* host order; 0 until the socket is bound */
    __u8 family;         /* AF_INET or AF_INET6, the socket's own */
    __u8 protocol;
    __u8 remote_addr[16];
    __u16 remote_port; /* host order */
    __u8 tcp_state;    /* KV_TCP_* bits */
    __u8 pad[1];
    __u32 destinations; /* UDP: the later destinations it sent to so far */
    __u32 moved_round;  /* the statistics round in which its bytes last moved */
    __u32 pad_round;
};

/* A destination of a UDP socket: the socket's cookie, the address in the
 * socket's own form (IPv4 in the first 4 bytes) and the port (host order). */
struct kv_destination_key {
    __u64 cookie;
    __u8 addr[16];
    __u16 port;
    __u8 pad[6];
};

struct kv_destination {
    __u64 bytes_in;
    __u64 bytes_out;
    __u32 index; /* its flow's: 1 for the socket's second destination, and so on */
    __u32 refused;
};

/* What a TCP socket went through: the stack's sequence counters also count a
 * SYN and the FINs, which are not payload. */
enum kv_tcp_state {
    KV_TCP_SYN_ACKED = 1,
    KV_TCP_OWN_FIN_ACKED = 2,
    KV_TCP_PEER_FIN = 4,
    KV_TCP_WATCHED = 8, /* its state changes reach the programs: its close comes from there */
};

/* Who made a socket (filled at creation). */
struct kv_sock_owner {
    __u64 start_time_ns; /* boot-time start of the thread-group leader */
    __u64 cgroup_id;
    __u64 exe_dev;
    __u64 exe_ino;
    __u32 pid;  /* thread */
    __u32 tgid; /* process */
    __u32 uid;
    __u32 reported; /* a new-flow event went out for this socket */
    /* Its parent then: with the process gone, the way to its launching ancestor. */
    __u64 parent_start_time_ns; /* boot-time start of the parent's thread-group leader */
    __u32 parent_tgid;
    __u32 pad_parent;
};

/* Every socket of the cgroup, keyed by socket cookie: made at creation, a flow
 * from its first connect or send, removed when it ends. */
struct kv_socket {
    struct kv_sock_owner owner;
    struct kv_flow_bytes bytes;
};

/* A socket ended: its flows end with it (the counts are its first destination's). */
struct kv_closed {
    __u32 kind; /* KV_EVENT_CLOSED */
    __u32 protocol;
    __u64 cookie;
    __u64 bytes_in;
    __u64 bytes_out;
    __u8 local_addr[16]; /* where its packets left from, in the socket's own form */
    __u16 local_port;    /* host order; 0: no packet was seen */
    __u8 socket_family;
    __u8 pad[5];
};

/* The socket's bytes moved in this statistics round (noted once a round). */
struct kv_moved {
    __u32 kind; /* KV_EVENT_MOVED */
    __u32 pad;
    __u64 cookie;
};

/* The refused attempts of one process (its executable and thread group). */
struct kv_refusal_key {
    __u64 exe_dev;
    __u64 exe_ino;
    __u32 tgid;
    __u32 pad;
};

struct kv_refusal {
    __u32 round;      /* the statistics round of its last event */
    __u32 unreported; /* attempts since that event */
};

struct kv_event {
    __u32 kind; /* KV_EVENT_NEW_FLOW */
    __u32 protocol;
    __u32 destination; /* new flow: 0 for the socket's first, then kv_destination.index */
    __u32 unconnected; /* new flow: made by a send to an address, not by a connect */
    __u64 cookie;
    __u64 netns_cookie; /* new flow */
    struct kv_sock_owner owner;
    __u8 remote_addr[16]; /* normalised: IPv4-mapped IPv6 arrives as IPv4 */
    __u8 local_addr[16];
    __u16 remote_port; /* host order */
    __u16 local_port;  /* host order */
    __u8 family;       /* of the addresses above */
    __u8 socket_family; /* the socket's own */
    __u8 socket_type;
    __u8 path_components; /* executable path, innermost first; 0: not walked */
    char path[KV_PATH_COMPONENTS][KV_PATH_NAME_LEN];
};

/* Events without a walked path end before it. */
#define KV_EVENT_SIZE_WITHOUT_PATH __builtin_offsetof(struct kv_event, path)

/* A process whose connects or sends the policy refuses: one event for the
 * first refusal of a statistics round, carrying the attempts since its last
 * event; the other attempts of the round are only counted (kv_refusal). */
struct kv_refused {
    __u32 kind; /* KV_EVENT_REFUSED */
    __u32 attempts;
    /* What a new flow's event would say of the attempt; there is no socket
     * (no cookie, no local end), and the path is walked as for a new flow. */
    struct kv_event flow;
};

/* A refused process ended with attempts made after its last kv_refused event. */
struct kv_refused_ended {
    __u32 kind; /* KV_EVENT_REFUSED_ENDED */
    __u32 tgid;
    __u32 attempts;
    __u32 pad;
};

#define KV_REFUSED_SIZE_WITHOUT_PATH (__builtin_offsetof(struct kv_refused, flow) + KV_EVENT_SIZE_WITHOUT_PATH)

#endif
