// The kernel side of the flow source: verdicts on connect and send from the
// policy maps, new flows and closes over a ring buffer, byte counts per
// socket cookie. Attached to one cgroup2 folder (the root by default).
//
// Nothing here waits: a full ring buffer loses the event and counts it.
#include <linux/bpf.h>
#include <linux/types.h>
#include <bpf/bpf_helpers.h>
#include <bpf/bpf_core_read.h>
#include <bpf/bpf_endian.h>

#include "FlowEvents.h"

#define AF_INET 2
#define AF_INET6 10
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17
#define IPPROTO_ICMP 1
#define IPPROTO_ICMPV6 58
#define SOCK_RAW 3
#define ETH_P_IP 0x0800
#define TCP_ESTABLISHED 1
#define TCP_SYN_SENT 2
#define TCP_SYN_RECV 3
#define TCP_FIN_WAIT1 4
#define TCP_FIN_WAIT2 5
#define TCP_CLOSE 7
#define TCP_CLOSE_WAIT 8
#define TCP_LAST_ACK 9
#define TCP_LISTEN 10
#define TCP_CLOSING 11
#define MAX_CGROUP_LEVELS 32

// Only the fields read here; their offsets come from the running kernel's BTF.
struct qstr {
    const unsigned char *name;
} __attribute__((preserve_access_index));
struct super_block {
    __u32 s_dev;
} __attribute__((preserve_access_index));
struct inode {
    unsigned long i_ino;
    struct super_block *i_sb;
} __attribute__((preserve_access_index));
struct dentry {
    struct dentry *d_parent;
    struct qstr d_name;
    struct inode *d_inode;
} __attribute__((preserve_access_index));
struct vfsmount {
    struct dentry *mnt_root;
} __attribute__((preserve_access_index));
struct mount {
    struct mount *mnt_parent;
    struct dentry *mnt_mountpoint;
    struct vfsmount mnt;
} __attribute__((preserve_access_index));
struct path {
    struct vfsmount *mnt;
    struct dentry *dentry;
} __attribute__((preserve_access_index));
struct file {
    struct path f_path;
    struct inode *f_inode;
} __attribute__((preserve_access_index));
struct mm_struct {
    struct file *exe_file;
} __attribute__((preserve_access_index));
struct task_struct {
    struct mm_struct *mm;
    struct task_struct *group_leader;
    struct task_struct *real_parent;
    int pid;
    int tgid;
    __u64 start_boottime;
} __attribute__((preserve_access_index));
struct kernfs_node {
    const char *name;
    __u64 id;
} __attribute__((preserve_access_index));
struct cgroup {
    struct kernfs_node *kn;
} __attribute__((preserve_access_index));
struct sock_common {
    struct {
        __s64 counter;
    } skc_cookie;
} __attribute__((preserve_access_index));
struct sock {
    struct sock_common __sk_common;
    __u16 sk_protocol;
} __attribute__((preserve_access_index));
struct tcp_sock {
    __u64 bytes_received;
    __u64 bytes_acked;
} __attribute__((preserve_access_index));
struct socket {
    struct sock *sk;
} __attribute__((preserve_access_index));
struct seq_file;
struct bpf_iter_meta {
    struct seq_file *seq;
} __attribute__((preserve_access_index));
struct bpf_iter__task_file {
    struct bpf_iter_meta *meta;
    struct file *file;
} __attribute__((preserve_access_index));

char LICENSE[] SEC("license") = "GPL";

// Each with the application whose rule refuses it (its key's hash, 0 when
// unknown): what a process running it starts lies in that application's lineage.
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, 4096);
    __type(key, struct kv_exe_key);
    __type(value, __u64);
} blocked_executables SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, 4096);
    __type(key, struct kv_exe_key);
    __type(value, __u8);
} exempt_executables SEC(".maps");

// Each with the application whose rule refuses it (its key's hash, 0 when
// unknown): what a process in it starts lies in that application's lineage,
// wherever it runs (another cgroup it was started or moved into).
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, 4096);
    __type(key, __u64);
    __type(value, __u64);
} blocked_cgroups SEC(".maps");

// Processes in the lineage of a blocked or watched application (see
// kv_lineage): a program such an application runs is refused inside it only,
// and from its first packet; the same program run by anyone else is not.
// Entries go when their process ends, or when the source lifts their rule.
#define MAX_LINEAGE 65536
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, MAX_LINEAGE);
    __type(key, __u32);
    __type(value, struct kv_lineage);
} blocked_lineage SEC(".maps");

// Applications blocked by the systemd units made for them: a unit made for one
// of them later (a new launch) is refused from its making on. Each with its
// application's key's hash, as blocked_cgroups.
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, 1024);
    __type(key, struct kv_unit_key);
    __type(value, __u64);
} blocked_units SEC(".maps");

// Where blocked programs live: a file that appears there (an update renamed
// over the old one, an installation after the rule, a new folder swapped in
// for the old) is blocked as it is run.
// Each with the application whose rule refuses it, as blocked_executables.
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, 4096);
    __type(key, struct kv_path_key);
    __type(value, __u64);
} blocked_paths SEC(".maps");

// Programs one blocked application's lineage does not refuse (rules of their
// own let them out under it).
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, 4096);
    __type(key, struct kv_scoped_exe_key);
    __type(value, __u8);
} lineage_spared_executables SEC(".maps");

// Programs refused inside one application's lineage only, watched or refusing.
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, 4096);
    __type(key, struct kv_scoped_exe_key);
    __type(value, __u8);
} lineage_refused_executables SEC(".maps");

// Executables of allowed applications that hold such rules, each with its
// application: what a process running one starts is in a watched lineage.
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, 4096);
    __type(key, struct kv_exe_key);
    __type(value, __u64);
} watched_executables SEC(".maps");

// Executables whose path the source knows already: no walk for them.
struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 4096);
    __type(key, struct kv_exe_key);
    __type(value, __u8);
} known_executables SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, struct kv_settings);
} settings SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_ARRAY);
    __uint(max_entries, KV_COUNTER_COUNT);
    __type(key, __u32);
    __type(value, __u64);
} counters SEC(".maps");

// Every inet socket made in the cgroup, from its creation (who made it) to its
// end (the close event, or its release when it never became a flow). A
// preallocated hash: an entry costs one bucket lock, far less per socket than
// socket local storage (an allocation and its locks at creation, a free at the
// end). When it is full, sockets go unrecorded: their flows are reported from
// their first connect or send, uncounted (and counted as such). Sized for a
// hundred thousand live flows and the sockets that are none (about 200 bytes
// of kernel memory an entry).
#define MAX_SOCKETS 131072
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, MAX_SOCKETS);
    __type(key, __u64);
    __type(value, struct kv_socket);
} sockets SEC(".maps");

// The later destinations of UDP sockets (and any destination whose flow was
// dropped): their flow's counts and whether they are refused. The flow source
// removes an entry when its flow ends (a refused one when its socket does); an
// entry lost with its event is pushed out by newer ones.
struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 65536);
    __type(key, struct kv_destination_key);
    __type(value, struct kv_destination);
} destinations SEC(".maps");

// The statistics round the flow source is in (its one slot): a socket whose
// bytes moved is noted on the event ring once per round, so that a round reads
// the sockets that moved, not every live one.
struct {
    __uint(type, BPF_MAP_TYPE_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, __u32);
} statistics_round SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_RINGBUF);
    __uint(max_entries, 2 * 1024 * 1024);
} events SEC(".maps");

// Refused attempts by process: a program retrying in a loop sends one event a
// statistics round, not one an attempt.
struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 4096);
    __type(key, struct kv_refusal_key);
    __type(value, struct kv_refusal);
} refusals SEC(".maps");

// The executable of each process in `refusals` (its last refused one), by thread
// group: its entry is found and told at the process's end, with no walk of the map.
struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 4096);
    __type(key, __u32);
    __type(value, struct kv_exe_key);
} refused_processes SEC(".maps");

// Its one slot: 1 while the source waits for the ring (its last look found
// nothing); the first event wakes it and clears the mark.
struct {
    __uint(type, BPF_MAP_TYPE_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, __u32);
} source_idle SEC(".maps");

// The source looks at the ring on its own every 100 ms or so while events come;
// its reader is woken only when the ring fills up, so a busy machine does not
// wake it per flow. A quiet source is woken by the first event instead of looking.
#define WAKEUP_BYTES (256 * 1024)

static __always_inline void count(__u32 slot) {
    __u64 *value = bpf_map_lookup_elem(&counters, &slot);
    if (value) __sync_fetch_and_add(value, 1);
}

static __always_inline __u64 wakeup_flags(void) {
    if (bpf_ringbuf_query(&events, BPF_RB_AVAIL_DATA) >= WAKEUP_BYTES) return BPF_RB_FORCE_WAKEUP;
    __u32 zero = 0;
    __u32 *idle = bpf_map_lookup_elem(&source_idle, &zero);
    if (!idle || !*idle) return BPF_RB_NO_WAKEUP;
    *idle = 0;
    count(KV_COUNTER_QUIET_WAKEUPS);
    return BPF_RB_FORCE_WAKEUP;
}

// An event of an executable the source has not named yet: looked at at once. A quiet
// source's mark goes too: this is the wake-up it waits for.
static __always_inline __u64 new_executable_wakeup(void) {
    __u32 zero = 0;
    __u32 *idle = bpf_map_lookup_elem(&source_idle, &zero);
    if (idle) *idle = 0;
    count(KV_COUNTER_NEW_EXECUTABLE_WAKEUPS);
    return BPF_RB_FORCE_WAKEUP;
}

// Plain loads through the kernel's own types (the verifier makes them fault-safe):
// far cheaper than a probe-read call per field.
static __always_inline struct file *current_exe(void) {
    struct task_struct *task = bpf_get_current_task_btf();
    struct mm_struct *mm = task->mm;
    if (!mm) return 0;
    return mm->exe_file;
}

static __always_inline struct kv_exe_key exe_key(struct file *exe) {
    struct kv_exe_key key = {};
    if (!exe) return key;
    struct inode *inode = exe->f_inode;
    key.dev = inode->i_sb->s_dev;
    key.ino = inode->i_ino;
    return key;
}

static __always_inline void fill_owner(struct kv_sock_owner *owner) {
    __u64 pid_tgid = bpf_get_current_pid_tgid();
    struct task_struct *task = bpf_get_current_task_btf();
    struct kv_exe_key key = exe_key(current_exe());
    owner->pid = (__u32)pid_tgid;
    owner->tgid = pid_tgid >> 32;
    owner->uid = (__u32)bpf_get_current_uid_gid();
    owner->cgroup_id = bpf_get_current_cgroup_id();
    owner->start_time_ns = task->group_leader->start_boottime;
    struct task_struct *parent = task->real_parent;
    owner->parent_tgid = parent ? parent->tgid : 0;
    owner->parent_start_time_ns = parent ? parent->group_leader->start_boottime : 0;
    owner->exe_dev = key.dev;
    owner->exe_ino = key.ino;
}

static long blocked_ancestor(__u32 level, void *context) {
    int *refused = context;
    __u64 id = bpf_get_current_ancestor_cgroup_id(level);
    if (!id) return 1;
    if (bpf_map_lookup_elem(&blocked_cgroups, &id)) {
        *refused = 1;
        return 1;
    }
    return 0;
}

// The application of the nearest blocked cgroup the current process is in (an ancestor's counts).
struct cgroup_root {
    __u64 application;
    int found;
};

static long blocked_ancestor_root(__u32 level, void *context) {
    struct cgroup_root *root = context;
    __u64 id = bpf_get_current_ancestor_cgroup_id(level);
    if (!id) return 1;
    __u64 *application = bpf_map_lookup_elem(&blocked_cgroups, &id);
    if (!application) return 0;
    root->application = *application;
    root->found = 1;
    return 0;
}

static __always_inline __u64 start_ticks(struct task_struct *leader, struct kv_settings *config) {
    __u64 per_tick = config->ns_per_tick;
    return per_tick ? leader->start_boottime / per_tick : 0;
}

// Whether the current process's lineage refuses its executable: a blocked
// application's refuses all but what is spared there, a watched one only what
// is refused there. Its mark counts when it is its own (not a former
// process's under the same id).
static __always_inline int lineage_refuses(struct kv_settings *config, struct kv_exe_key *key) {
    __u32 tgid = bpf_get_current_pid_tgid() >> 32;
    struct kv_lineage *mark = bpf_map_lookup_elem(&blocked_lineage, &tgid);
    if (!mark) return 0;
    struct task_struct *task = bpf_get_current_task_btf();
    if (mark->start_ticks != start_ticks(task->group_leader, config)) return 0;
    struct kv_scoped_exe_key scoped = {mark->root_application, key->dev, key->ino};
    if (mark->refusing) return !bpf_map_lookup_elem(&lineage_spared_executables, &scoped);
    return bpf_map_lookup_elem(&lineage_refused_executables, &scoped) != 0;
}

// Refused: a blocked executable or cgroup (or any ancestor of it), a process
// in a blocked application's lineage (but what is spared there), a program
// refused inside the lineage it runs in, or lockdown;
// exempt executables pass everything. Kernel threads have no executable and pass.
// Only the maps the settings name are looked into: without rules nothing is read.
static __always_inline int refused(void) {
    __u32 zero = 0;
    struct kv_settings *config = bpf_map_lookup_elem(&settings, &zero);
    if (!config || (!config->lockdown && !config->rules)) return 0;
    struct file *exe = current_exe();
    if (!exe) return 0;
    struct kv_exe_key key = exe_key(exe);
    if (bpf_map_lookup_elem(&exempt_executables, &key)) return 0;
    if (config->lockdown) return 1;
    if ((config->rules & KV_RULES_BLOCKED_EXECUTABLES) && bpf_map_lookup_elem(&blocked_executables, &key)) return 1;
    if ((config->rules & KV_RULES_BLOCKED_LINEAGES) && lineage_refuses(config, &key)) return 1;
    if (!(config->rules & KV_RULES_BLOCKED_CGROUPS)) return 0;
    int blocked = 0;
    bpf_loop(MAX_CGROUP_LEVELS, blocked_ancestor, &blocked, 0);
    return blocked;
}

struct path_walk {
    struct kv_event *event;
    __u64 dentry;
    __u64 mnt;
    __u64 mnt_root;
    __u32 n;
    __u32 overflow;
};

// One step up the executable's path, crossing mounts up to the root of the mount tree.
static long walk_step(__u32 index, void *context) {
    struct path_walk *walk = context;
    struct dentry *dentry = (struct dentry *)walk->dentry;
    struct mount *mnt = (struct mount *)walk->mnt;
    if (walk->dentry == walk->mnt_root) {
        struct mount *parent = BPF_CORE_READ(mnt, mnt_parent);
        if (parent == mnt) return 1;
        walk->dentry = (__u64)BPF_CORE_READ(mnt, mnt_mountpoint);
        walk->mnt = (__u64)parent;
        walk->mnt_root = (__u64)BPF_CORE_READ(parent, mnt.mnt_root);
        return 0;
    }
    struct dentry *up = BPF_CORE_READ(dentry, d_parent);
    if (up == dentry) return 1;
    __u32 n = walk->n;
    if (n >= KV_PATH_COMPONENTS) {
        walk->overflow = 1;
        return 1;
    }
    const unsigned char *name = BPF_CORE_READ(dentry, d_name.name);
    bpf_probe_read_kernel_str(walk->event->path[n], KV_PATH_NAME_LEN, name);
    walk->n = n + 1;
    walk->dentry = (__u64)up;
    return 0;
}

// The executable's path, innermost component first.
static __always_inline void walk_path(struct kv_event *event, struct file *exe) {
    struct vfsmount *vfsmnt = BPF_CORE_READ(exe, f_path.mnt);
    struct path_walk walk = {
        .event = event,
        .dentry = (__u64)BPF_CORE_READ(exe, f_path.dentry),
        .mnt = (__u64)((char *)vfsmnt - bpf_core_field_offset(struct mount, mnt)),
        .mnt_root = (__u64)BPF_CORE_READ(vfsmnt, mnt_root),
    };
    bpf_loop(KV_PATH_COMPONENTS + 8, walk_step, &walk, 0);
    if (walk.overflow) {
        count(KV_COUNTER_DROPPED_PATHS);
        event->path_components = 0;
        return;
    }
    event->path_components = walk.n;
}

// Context words read one by one: the kernel refuses wider loads of them.
#define WORD(field) (*(volatile __u32 *)&(field))

// The new-flow event of a socket's destination. `remote`: the address as the
// hook gave it (the socket's own form); `local`: the socket's own address now.
// `v6`: an IPv6 socket; `hook_v6`: an IPv6 hook.
static __always_inline void emit_new_flow(struct bpf_sock_addr *ctx, struct bpf_sock *sk, __u64 cookie,
                                          struct kv_sock_owner *owner, __u32 *remote, __u16 remote_port,
                                          int v6, int hook_v6, int mapped_v4, __u32 destination,
                                          __u32 unconnected) {
    __u32 local[4] = {};
    if (hook_v6) {
        local[0] = WORD(sk->src_ip6[0]);
        local[1] = WORD(sk->src_ip6[1]);
        local[2] = WORD(sk->src_ip6[2]);
        local[3] = WORD(sk->src_ip6[3]);
    } else if (v6) {
        // An IPv6 socket speaking IPv4: its IPv4 address, mapped.
        local[2] = bpf_htonl(0xffff);
        local[3] = WORD(sk->src_ip4);
    } else {
        local[0] = WORD(sk->src_ip4);
    }
    // Only an executable not known yet makes the event carry its path.
    // The path walked is the current executable's: only when it is the socket's maker's too.
    struct kv_exe_key key = {owner->exe_dev, owner->exe_ino};
    struct file *exe = 0;
    if (!bpf_map_lookup_elem(&known_executables, &key)) {
        struct file *current = current_exe();
        struct kv_exe_key current_key = exe_key(current);
        if (current && current_key.dev == key.dev && current_key.ino == key.ino) exe = current;
    }
    struct kv_event *event = exe ? bpf_ringbuf_reserve(&events, sizeof(*event), 0)
                                 : bpf_ringbuf_reserve(&events, KV_EVENT_SIZE_WITHOUT_PATH, 0);
    if (!event) {
        count(KV_COUNTER_DROPPED_EVENTS);
        return;
    }
    event->kind = KV_EVENT_NEW_FLOW;
    event->protocol = ctx->protocol;
    event->destination = destination;
    event->unconnected = unconnected;
    event->cookie = cookie;
    event->netns_cookie = bpf_get_netns_cookie(ctx);
    event->owner = *owner;
    event->remote_port = remote_port;
    event->local_port = (__u16)sk->src_port;
    event->socket_family = v6 ? AF_INET6 : AF_INET;
    event->socket_type = ctx->type;
    __builtin_memset(event->remote_addr, 0, sizeof(event->remote_addr));
    __builtin_memset(event->local_addr, 0, sizeof(event->local_addr));
    if (!v6) {
        event->family = AF_INET;
        __builtin_memcpy(event->remote_addr, remote, 4);
        __builtin_memcpy(event->local_addr, local, 4);
    } else if (mapped_v4) {
        event->family = AF_INET;
        __builtin_memcpy(event->remote_addr, &remote[3], 4);
        __builtin_memcpy(event->local_addr, &local[3], 4);
    } else {
        event->family = AF_INET6;
        __builtin_memcpy(event->remote_addr, remote, 16);
        __builtin_memcpy(event->local_addr, local, 16);
    }
    event->path_components = 0;
    if (exe) walk_path(event, exe);
    // The first flows of an executable are looked at at once: once the source has named
    // it, the policy refuses its next flows here when its application is blocked.
    bpf_ringbuf_submit(event, exe ? new_executable_wakeup() : wakeup_flags());
}

// A UDP socket that is a flow already, sending to (or connecting to) an address:
// each destination is a flow of its own from its first datagram, and one whose
// flow was dropped is refused from then on. 0: refused.
static __always_inline int udp_destination(struct bpf_sock_addr *ctx, struct bpf_sock *sk, __u64 cookie,
                                           struct kv_socket *socket, __u32 *remote, __u16 remote_port, int v6,
                                           int hook_v6, int mapped_v4, __u32 unconnected) {
    struct kv_destination_key key = {};
    key.cookie = cookie;
    __builtin_memcpy(key.addr, remote, 16);
    key.port = remote_port;
    struct kv_destination *known = bpf_map_lookup_elem(&destinations, &key);
    if (known) return !known->refused;
    __u32 *first = (__u32 *)socket->bytes.remote_addr;
    if (socket->bytes.remote_port == remote_port && first[0] == remote[0] && first[1] == remote[1] &&
        first[2] == remote[2] && first[3] == remote[3])
        return 1;
    struct kv_destination fresh = {};
    fresh.index = __sync_fetch_and_add(&socket->bytes.destinations, 1) + 1;
    // Another thread's datagram to the same address made it first: its event went out.
    if (bpf_map_update_elem(&destinations, &key, &fresh, BPF_NOEXIST)) return 1;
    emit_new_flow(ctx, sk, cookie, &socket->owner, remote, remote_port, v6, hook_v6, mapped_v4, fresh.index,
                  unconnected);
    return 1;
}

// The first connect or send of a socket makes it a flow: its entry is marked
// and a new-flow event goes out. `v6`: an IPv6 hook (the IPv4 fields may not be
// read there); past the address, an IPv6 socket. 0: refused.
static __always_inline int new_flow(struct bpf_sock_addr *ctx, struct bpf_sock *sk, int v6, int mapped_v4,
                                    __u32 unconnected) {
    __u64 cookie = bpf_get_socket_cookie(ctx);
    struct kv_socket *socket = bpf_map_lookup_elem(&sockets, &cookie);
    __u32 remote[4] = {};
    if (v6) {
        remote[0] = WORD(ctx->user_ip6[0]);
        remote[1] = WORD(ctx->user_ip6[1]);
        remote[2] = WORD(ctx->user_ip6[2]);
        remote[3] = WORD(ctx->user_ip6[3]);
    } else {
        remote[0] = WORD(ctx->user_ip4);
    }
    // An IPv6 socket's datagrams to IPv4-mapped addresses pass the IPv4 hook: the
    // address is kept in the socket's own form, the socket's family is its own.
    int hook_v6 = v6;
    if (!v6 && ctx->family == AF_INET6) {
        remote[3] = remote[0];
        remote[0] = 0;
        remote[2] = bpf_htonl(0xffff);
        mapped_v4 = 1;
        v6 = 1;
    }
    __u16 remote_port = bpf_ntohs((__u16)ctx->user_port);
    if (socket && socket->owner.reported) {
        if (socket->bytes.protocol != IPPROTO_UDP) return 1;
        return udp_destination(ctx, sk, cookie, socket, remote, remote_port, v6, hook_v6, mapped_v4, unconnected);
    }
    struct kv_socket fresh = {};
    struct kv_sock_owner *owner = &fresh.owner;
    struct kv_flow_bytes *bytes = 0;
    if (socket) {
        owner = &socket->owner;
        bytes = &socket->bytes;
    } else {
        // Made before the programs were attached, or the map was full.
        fill_owner(owner);
        fresh.owner.reported = 1;
        if (!bpf_map_update_elem(&sockets, &cookie, &fresh, BPF_NOEXIST)) socket = bpf_map_lookup_elem(&sockets, &cookie);
        if (socket) {
            owner = &socket->owner;
            bytes = &socket->bytes;
        } else {
            count(KV_COUNTER_UNCOUNTED_FLOWS);
        }
    }
    owner->reported = 1;
    if (bytes) {
        bytes->family = v6 ? AF_INET6 : AF_INET;
        bytes->protocol = ctx->protocol;
        bytes->remote_port = remote_port;
        __builtin_memcpy(bytes->remote_addr, remote, 16);
    }
    emit_new_flow(ctx, sk, cookie, owner, remote, remote_port, v6, hook_v6, mapped_v4, 0, unconnected);
    return 1;
}

static __always_inline int is_mapped_v4(struct bpf_sock_addr *ctx) {
    return WORD(ctx->user_ip6[0]) == 0 && WORD(ctx->user_ip6[1]) == 0 && WORD(ctx->user_ip6[2]) == bpf_htonl(0xffff);
}

// A refused connect or send: the process's first of this round goes on the
// ring with the attempts not reported yet; later ones of the round are counted.
// An event the full ring refuses is carried into the process's next round.
static __always_inline void note_refused(struct bpf_sock_addr *ctx, int v6) {
    __u32 zero = 0;
    __u32 *round = bpf_map_lookup_elem(&statistics_round, &zero);
    __u32 now = round ? *round : 0;
    struct kv_sock_owner owner = {};
    fill_owner(&owner);
    struct kv_refusal_key key = {};
    key.exe_dev = owner.exe_dev;
    key.exe_ino = owner.exe_ino;
    key.tgid = owner.tgid;
    struct kv_refusal *known = bpf_map_lookup_elem(&refusals, &key);
    __u32 attempts = 1;
    if (known) {
        if (known->round == now) {
            __sync_fetch_and_add(&known->unreported, 1);
            return;
        }
        attempts += known->unreported;
    }
    // An executable the source has not named yet comes with its path.
    struct kv_exe_key exe_known = {owner.exe_dev, owner.exe_ino};
    struct file *exe = bpf_map_lookup_elem(&known_executables, &exe_known) ? 0 : current_exe();
    struct kv_refused *event = exe ? bpf_ringbuf_reserve(&events, sizeof(*event), 0)
                                   : bpf_ringbuf_reserve(&events, KV_REFUSED_SIZE_WITHOUT_PATH, 0);
    struct kv_refusal noted = {};
    noted.round = now;
    bpf_map_update_elem(&refused_processes, &key.tgid, &exe_known, BPF_ANY);
    if (!event) {
        noted.unreported = attempts;
        bpf_map_update_elem(&refusals, &key, &noted, BPF_ANY);
        return;
    }
    bpf_map_update_elem(&refusals, &key, &noted, BPF_ANY);
    event->kind = KV_EVENT_REFUSED;
    event->attempts = attempts;
    struct kv_event *flow = &event->flow;
    flow->kind = KV_EVENT_NEW_FLOW;
    flow->protocol = ctx->protocol;
    flow->destination = 0;
    flow->unconnected = 0;
    flow->cookie = 0;
    flow->netns_cookie = bpf_get_netns_cookie(ctx);
    flow->owner = owner;
    flow->remote_port = bpf_ntohs((__u16)ctx->user_port);
    flow->local_port = 0;
    flow->socket_family = (__u8)ctx->family;
    flow->socket_type = (__u8)ctx->type;
    __builtin_memset(flow->remote_addr, 0, sizeof(flow->remote_addr));
    __builtin_memset(flow->local_addr, 0, sizeof(flow->local_addr));
    __u32 remote[4] = {};
    if (v6) {
        remote[0] = WORD(ctx->user_ip6[0]);
        remote[1] = WORD(ctx->user_ip6[1]);
        remote[2] = WORD(ctx->user_ip6[2]);
        remote[3] = WORD(ctx->user_ip6[3]);
        if (remote[0] == 0 && remote[1] == 0 && remote[2] == bpf_htonl(0xffff)) {
            flow->family = AF_INET;
            __builtin_memcpy(flow->remote_addr, &remote[3], 4);
        } else {
            flow->family = AF_INET6;
            __builtin_memcpy(flow->remote_addr, remote, 16);
        }
    } else {
        remote[0] = WORD(ctx->user_ip4);
        flow->family = AF_INET;
        __builtin_memcpy(flow->remote_addr, remote, 4);
    }
    flow->path_components = 0;
    if (exe) walk_path(flow, exe);
    bpf_ringbuf_submit(event, exe ? new_executable_wakeup() : wakeup_flags());
}

// `sending`: a send to an address (the socket need not be connected).
static __always_inline int decide(struct bpf_sock_addr *ctx, int v6, int sending) {
    if (refused()) {
        count(KV_COUNTER_DENIED);
        note_refused(ctx, v6);
        return 0;
    }
    struct bpf_sock *sk = ctx->sk;
    if (sk && !new_flow(ctx, sk, v6, v6 && is_mapped_v4(ctx), sending)) {
        count(KV_COUNTER_DENIED);
        return 0;
    }
    return 1;
}

SEC("cgroup/sock_create")
int record_owner(struct bpf_sock *sk) {
    if (sk->family != AF_INET && sk->family != AF_INET6) return 1;
    // Ping sockets (and raw ones) send without a connect or sendmsg hook on the
    // way: a refused process may not make them at all.
    if ((sk->type == SOCK_RAW || sk->protocol == IPPROTO_ICMP || sk->protocol == IPPROTO_ICMPV6) && refused()) {
        count(KV_COUNTER_DENIED);
        return 0;
    }
    __u64 cookie = bpf_get_socket_cookie(sk);
    struct kv_socket socket = {};
    fill_owner(&socket.owner);
    // When the map is full the socket's first connect or send reports it, uncounted.
    bpf_map_update_elem(&sockets, &cookie, &socket, BPF_NOEXIST);
    return 1;
}

SEC("cgroup/connect4")
int connect4(struct bpf_sock_addr *ctx) { return decide(ctx, 0, 0); }

SEC("cgroup/connect6")
int connect6(struct bpf_sock_addr *ctx) { return decide(ctx, 1, 0); }

SEC("cgroup/sendmsg4")
int sendmsg4(struct bpf_sock_addr *ctx) { return decide(ctx, 0, 1); }

SEC("cgroup/sendmsg6")
int sendmsg6(struct bpf_sock_addr *ctx) { return decide(ctx, 1, 1); }

static __always_inline void emit_closed(__u64 cookie, struct kv_flow_bytes *bytes, __u64 in, __u64 out) {
    struct kv_closed *event = bpf_ringbuf_reserve(&events, sizeof(*event), 0);
    if (!event) {
        count(KV_COUNTER_DROPPED_EVENTS);
        return;
    }
    event->kind = KV_EVENT_CLOSED;
    event->protocol = bytes->protocol;
    event->cookie = cookie;
    event->bytes_in = in;
    event->bytes_out = out;
    // Where its packets left from, in the socket's own form: a flow handed over
    // after its socket closed learns it here.
    __builtin_memcpy(event->local_addr, bytes->local_addr, sizeof(event->local_addr));
    event->local_port = bytes->local_port;
    event->socket_family = bytes->family;
    __builtin_memset(event->pad, 0, sizeof(event->pad));
    bpf_ringbuf_submit(event, wakeup_flags());
}

// TCP payload from the stack's counters, less the SYN and FINs they include.
// Anything acked at all includes the SYN: nothing is acked before it.
static __always_inline void tcp_payload(struct kv_flow_bytes *bytes, __u64 received, __u64 acked) {
    __u64 in = received, out = acked;
    if ((bytes->tcp_state & KV_TCP_PEER_FIN) && in > 0) in--;
    if (out > 0) out--;
    if ((bytes->tcp_state & KV_TCP_OWN_FIN_ACKED) && out > 0) out--;
    bytes->bytes_in = in;
    bytes->bytes_out = out;
}

// The socket's entry goes. A flow ends here unless it is a TCP flow whose
// close state is still to come (the application may close before the stack does).
SEC("cgroup/sock_release")
int release(struct bpf_sock *sk) {
    // A TCP socket still connected is a watched flow or an accepted one (never
    // recorded): nothing to look up. Entries of the others (never connected,
    // listening, refused by the stack) are in the closed or listening state.
    if (sk->protocol == IPPROTO_TCP && sk->state != TCP_CLOSE && sk->state != TCP_LISTEN) return 1;
    __u64 cookie = bpf_get_socket_cookie(sk);
    struct kv_socket *socket = bpf_map_lookup_elem(&sockets, &cookie);
    if (!socket) return 1;
    if (socket->bytes.tcp_state & KV_TCP_WATCHED) return 1;
    if (socket->owner.reported) emit_closed(cookie, &socket->bytes, socket->bytes.bytes_in, socket->bytes.bytes_out);
    bpf_map_delete_elem(&sockets, &cookie);
    return 1;
}

// The local address a packet of the socket really carries (the socket's own may
// be a wildcard, and an IPv6 socket may send IPv4), in the socket's own form.
// A flow handed over before it was learnt is read in the next round: it is not
// noted as moved, which would cost every new socket a note.
static __always_inline void note_local(struct kv_flow_bytes *bytes, struct __sk_buff *skb, int egress) {
    if (bytes->local_port) return;
    __u32 address[4] = {};
    if (skb->protocol == bpf_htons(ETH_P_IP)) {
        // Source at 12 on the way out, destination at 16 on the way in.
        if (bpf_skb_load_bytes(skb, egress ? 12 : 16, &address[3], 4)) return;
        if (bytes->family == AF_INET6) {
            address[2] = bpf_htonl(0xffff);
        } else {
            address[0] = address[3];
            address[3] = 0;
        }
    } else {
        if (bpf_skb_load_bytes(skb, egress ? 8 : 24, address, 16)) return;
    }
    __builtin_memcpy(bytes->local_addr, address, 16);
    bytes->local_port = (__u16)skb->local_port;
}

// The socket's bytes moved: noted once per round, after they were counted (a
// round that reads it before then finds it again in the next one). A note the
// full ring loses is tried again at the socket's next packet.
static __always_inline void note_moved(__u64 cookie, struct kv_flow_bytes *bytes) {
    __u32 zero = 0;
    __u32 *round = bpf_map_lookup_elem(&statistics_round, &zero);
    if (!round || bytes->moved_round == *round) return;
    struct kv_moved *note = bpf_ringbuf_reserve(&events, sizeof(*note), 0);
    if (!note) {
        count(KV_COUNTER_UNNOTED_MOVES);
        return;
    }
    bytes->moved_round = *round;
    note->kind = KV_EVENT_MOVED;
    note->pad = 0;
    note->cookie = cookie;
    bpf_ringbuf_submit(note, wakeup_flags());
}

static __always_inline void account(struct __sk_buff *skb, int egress) {
    __u64 cookie = bpf_get_socket_cookie(skb);
    struct kv_socket *socket = bpf_map_lookup_elem(&sockets, &cookie);
    if (!socket || !socket->owner.reported) return;
    struct kv_flow_bytes *bytes = &socket->bytes;
    note_local(bytes, skb, egress);
    if (bytes->protocol == IPPROTO_TCP) {
        struct bpf_sock *sk = skb->sk;
        if (!sk) return;
        struct bpf_tcp_sock *tcp = bpf_tcp_sock(sk);
        if (!tcp) return;
        // Bare acknowledgements move nothing.
        __u64 in = bytes->bytes_in, out = bytes->bytes_out;
        tcp_payload(bytes, tcp->bytes_received, tcp->bytes_acked);
        if (bytes->bytes_in != in || bytes->bytes_out != out) note_moved(cookie, bytes);
        return;
    }
    if (bytes->protocol != IPPROTO_UDP) return;
    // A socket that sent to several destinations counts each datagram on its
    // peer's flow: the peer is the packet's destination going out, its source coming in.
    __u32 headers = 40 + 8;
    __u32 peer[4] = {};
    __u16 peer_port = 0;
    int several = bytes->destinations != 0;
    if (skb->protocol == bpf_htons(ETH_P_IP)) {
        __u8 first = 0;
        if (bpf_skb_load_bytes(skb, 0, &first, 1)) return;
        __u32 ip_header = (first & 0x0f) * 4;
        headers = ip_header + 8;
        if (several) {
            if (bpf_skb_load_bytes(skb, egress ? 16 : 12, &peer[3], 4) ||
                bpf_skb_load_bytes(skb, ip_header + (egress ? 2 : 0), &peer_port, 2))
                several = 0;
            if (bytes->family == AF_INET6) {
                peer[2] = bpf_htonl(0xffff);
            } else {
                peer[0] = peer[3];
                peer[3] = 0;
            }
        }
    } else if (several) {
        if (bpf_skb_load_bytes(skb, egress ? 24 : 8, peer, 16) || bpf_skb_load_bytes(skb, 40 + (egress ? 2 : 0), &peer_port, 2))
            several = 0;
    }
    if (skb->len <= headers) return;
    __u64 payload = skb->len - headers;
    __u64 *in = &bytes->bytes_in, *out = &bytes->bytes_out;
    if (several) {
        struct kv_destination_key key = {};
        key.cookie = cookie;
        __builtin_memcpy(key.addr, peer, 16);
        key.port = bpf_ntohs(peer_port);
        struct kv_destination *destination = bpf_map_lookup_elem(&destinations, &key);
        if (destination && destination->index) {
            in = &destination->bytes_in;
            out = &destination->bytes_out;
        }
    }
    if (egress)
        __sync_fetch_and_add(out, payload);
    else
        __sync_fetch_and_add(in, payload);
    note_moved(cookie, bytes);
}

// Ping and raw sockets send past every connect and send hook: one a process made
// while it was let through is stopped here, on its packets' way out, once the
// process is refused (its send fails with EPERM, as a refused UDP send does).
// Such a socket sends only from its sender's own call, so the current process is
// the sender. Only sockets a process made (recorded at creation): never the
// kernel's own, which answer from any context.
static __always_inline int ping_send_refused(struct __sk_buff *skb) {
    struct bpf_sock *sk = skb->sk;
    if (!sk) return 0;
    sk = bpf_sk_fullsock(sk);
    if (!sk) return 0;
    if (sk->type != SOCK_RAW && sk->protocol != IPPROTO_ICMP && sk->protocol != IPPROTO_ICMPV6) return 0;
    __u64 cookie = bpf_get_socket_cookie(skb);
    if (!bpf_map_lookup_elem(&sockets, &cookie)) return 0;
    return refused();
}

SEC("cgroup_skb/egress")
int count_egress(struct __sk_buff *skb) {
    if (ping_send_refused(skb)) {
        count(KV_COUNTER_DENIED);
        return 0;
    }
    account(skb, 1);
    return 1;
}

SEC("cgroup_skb/ingress")
int count_ingress(struct __sk_buff *skb) {
    account(skb, 0);
    return 1;
}

// Every TCP state change of every socket on the machine passes here (a BTF
// tracepoint, not sockops: once a sockops program is attached, the stack calls
// it several times for every TCP socket, whatever it asks for). Sockets of the
// cgroup got their cookie at creation; one not made yet is none of ours.
SEC("tp_btf/inet_sock_set_state")
int tcp_state(__u64 *ctx) {
    struct sock *sk = (struct sock *)ctx[0];
    __u32 from = (__u32)ctx[1], to = (__u32)ctx[2];
    if (sk->sk_protocol != IPPROTO_TCP) return 0;
    // These note nothing: a connecting socket was marked watched on its way to
    // SYN_SENT, and its SYN is known acked from the acked count. No look-up for them.
    if (to == TCP_ESTABLISHED || to == TCP_FIN_WAIT1 || to == TCP_LAST_ACK) return 0;
    __u64 cookie = sk->__sk_common.skc_cookie.counter;
    if (!cookie) return 0;
    struct kv_socket *socket = bpf_map_lookup_elem(&sockets, &cookie);
    if (!socket || !socket->owner.reported) return 0;
    struct kv_flow_bytes *bytes = &socket->bytes;
    // From here on its close comes from this program, not from its release.
    bytes->tcp_state |= KV_TCP_WATCHED;
    if (to == TCP_CLOSE_WAIT || to == TCP_CLOSING || (from == TCP_FIN_WAIT2 && to == TCP_CLOSE))
        bytes->tcp_state |= KV_TCP_PEER_FIN;
    if ((from == TCP_FIN_WAIT1 && to == TCP_FIN_WAIT2) || (from == TCP_LAST_ACK && to == TCP_CLOSE) ||
        (from == TCP_CLOSING && to == TCP_CLOSE))
        bytes->tcp_state |= KV_TCP_OWN_FIN_ACKED;
    if (to != TCP_CLOSE) return 0;
    struct tcp_sock *tcp = bpf_skc_to_tcp_sock(sk);
    if (tcp) tcp_payload(bytes, tcp->bytes_received, tcp->bytes_acked);
    emit_closed(cookie, bytes, bytes->bytes_in, bytes->bytes_out);
    bpf_map_delete_elem(&sockets, &cookie);
    return 0;
}

// The sockets of the map that a process holds open now, one cookie each, for the
// source's sweep (an iterator over every open file of every process). The kernel
// does not always run a socket's release hook: the flows of a socket in the map
// that nobody holds any more get no close, and end by the sweep instead.
SEC("iter/task_file")
int held_sockets(struct bpf_iter__task_file *ctx) {
    struct file *file = ctx->file;
    if (!file) return 0;
    struct socket *socket = bpf_sock_from_file(file);
    if (!socket) return 0;
    struct sock *sk = socket->sk;
    if (!sk) return 0;
    __u64 cookie = sk->__sk_common.skc_cookie.counter;
    if (!cookie || !bpf_map_lookup_elem(&sockets, &cookie)) return 0;
    bpf_seq_write(ctx->meta->seq, &cookie, sizeof(cookie));
    return 0;
}

// A new process (not a thread) joins its parent's lineage, or starts one when
// its parent runs a blocked executable (refusing) or a watched application's
// (watched): a refusing lineage outweighs a watched one. Every fork on the
// machine passes here; with no lineage to keep it costs one array read.
SEC("tp_btf/sched_process_fork")
int process_fork(__u64 *ctx) {
    struct task_struct *parent = (struct task_struct *)ctx[0];
    struct task_struct *child = (struct task_struct *)ctx[1];
    if (child->pid != child->tgid) return 0;
    __u32 zero = 0;
    struct kv_settings *config = bpf_map_lookup_elem(&settings, &zero);
    if (!config || !(config->rules & KV_RULES_BLOCKED_LINEAGES)) return 0;
    struct kv_lineage mark = {};
    int marked = 0;
    __u32 parent_tgid = parent->tgid;
    struct kv_lineage *inherited = bpf_map_lookup_elem(&blocked_lineage, &parent_tgid);
    if (inherited && inherited->start_ticks == start_ticks(parent->group_leader, config)) {
        mark = *inherited;
        marked = 1;
    }
    // Forked in a blocked application's cgroup (this runs in the parent's): the child
    // carries its lineage, so that a move to another cgroup, or a start in one
    // (clone3 into a cgroup), does not take it out. The innermost blocked one names it.
    if (!mark.refusing && (config->rules & KV_RULES_BLOCKED_CGROUPS)) {
        struct cgroup_root root = {};
        bpf_loop(MAX_CGROUP_LEVELS, blocked_ancestor_root, &root, 0);
        if (root.found && root.application) {
            mark.refusing = 1;
            mark.root_dev = 0;
            mark.root_ino = 0;
            mark.root_application = root.application;
            marked = 1;
        }
    }
    if (!mark.refusing && (config->rules & (KV_RULES_BLOCKED_EXECUTABLES | KV_RULES_WATCHED_EXECUTABLES))) {
        struct mm_struct *mm = parent->mm;
        struct file *exe = mm ? mm->exe_file : 0;
        if (exe) {
            struct kv_exe_key key = exe_key(exe);
            __u64 *application = 0;
            if (config->rules & KV_RULES_BLOCKED_EXECUTABLES) application = bpf_map_lookup_elem(&blocked_executables, &key);
            if (application) {
                mark.refusing = 1;
            } else if (!marked && (config->rules & KV_RULES_WATCHED_EXECUTABLES)) {
                application = bpf_map_lookup_elem(&watched_executables, &key);
            }
            if (application) {
                mark.root_dev = key.dev;
                mark.root_ino = key.ino;
                mark.root_application = *application;
                marked = 1;
            }
        }
    }
    if (!marked) return 0;
    mark.start_ticks = start_ticks(child, config);
    __u32 child_tgid = child->tgid;
    bpf_map_update_elem(&blocked_lineage, &child_tgid, &mark, BPF_ANY);
    return 0;
}

// A process that replaces itself with another program (exec, no fork) stays
// in its lineage: one refused by its executable takes a refusing mark rooted
// at that executable, so the program it becomes is refused too (a wrapper
// that execs the real binary); one running a watched application's executable
// takes a watched mark. Here, before the exec's point of no return, the
// process still runs its old program. A mark it has already stays with it
// through exec, unless a refusing one outweighs it.
SEC("tp_btf/sched_prepare_exec")
int program_replaced(__u64 *ctx) {
    struct task_struct *task = (struct task_struct *)ctx[0];
    __u32 zero = 0;
    struct kv_settings *config = bpf_map_lookup_elem(&settings, &zero);
    if (!config || !(config->rules & KV_RULES_BLOCKED_LINEAGES) ||
        !(config->rules & (KV_RULES_BLOCKED_EXECUTABLES | KV_RULES_WATCHED_EXECUTABLES)))
        return 0;
    struct mm_struct *mm = task->mm;
    if (!mm || !mm->exe_file) return 0;
    struct kv_exe_key key = exe_key(mm->exe_file);
    struct kv_lineage mark = {};
    __u64 *application = 0;
    if (config->rules & KV_RULES_BLOCKED_EXECUTABLES) application = bpf_map_lookup_elem(&blocked_executables, &key);
    if (application) {
        if (bpf_map_lookup_elem(&exempt_executables, &key)) return 0;
        mark.refusing = 1;
    } else {
        if (!(config->rules & KV_RULES_WATCHED_EXECUTABLES)) return 0;
        application = bpf_map_lookup_elem(&watched_executables, &key);
        if (!application) return 0;
    }
    __u32 tgid = task->tgid;
    __u64 start = start_ticks(task->group_leader, config);
    struct kv_lineage *known = bpf_map_lookup_elem(&blocked_lineage, &tgid);
    if (known && known->start_ticks == start && (known->refusing || !mark.refusing)) return 0;
    mark.start_ticks = start;
    mark.root_dev = key.dev;
    mark.root_ino = key.ino;
    mark.root_application = *application;
    bpf_map_update_elem(&blocked_lineage, &tgid, &mark, BPF_ANY);
    return 0;
}

// A process's mark goes with it (its leader's exit).
SEC("tp_btf/sched_process_exit")
int process_exit(__u64 *ctx) {
    struct task_struct *task = (struct task_struct *)ctx[0];
    if (task->pid != task->tgid) return 0;
    __u32 zero = 0;
    struct kv_settings *config = bpf_map_lookup_elem(&settings, &zero);
    if (!config || !(config->rules & KV_RULES_BLOCKED_LINEAGES)) return 0;
    __u32 tgid = task->tgid;
    // Most processes carry no mark: a lookup is cheaper than a delete, which locks its bucket.
    if (bpf_map_lookup_elem(&blocked_lineage, &tgid)) bpf_map_delete_elem(&blocked_lineage, &tgid);
    return 0;
}

// A refused process's attempts after its round's event are only counted: at its
// end (its leader's exit) they are told, and its entries go. One look-up for
// every other process.
SEC("tp_btf/sched_process_exit")
int refused_process_exit(__u64 *ctx) {
    struct task_struct *task = (struct task_struct *)ctx[0];
    if (task->pid != task->tgid) return 0;
    __u32 tgid = task->tgid;
    struct kv_exe_key *exe = bpf_map_lookup_elem(&refused_processes, &tgid);
    if (!exe) return 0;
    struct kv_refusal_key key = {};
    key.exe_dev = exe->dev;
    key.exe_ino = exe->ino;
    key.tgid = tgid;
    struct kv_refusal *refusal = bpf_map_lookup_elem(&refusals, &key);
    __u32 attempts = refusal ? refusal->unreported : 0;
    if (attempts) {
        struct kv_refused_ended *event = bpf_ringbuf_reserve(&events, sizeof(*event), 0);
        if (event) {
            event->kind = KV_EVENT_REFUSED_ENDED;
            event->tgid = tgid;
            event->attempts = attempts;
            event->pad = 0;
            bpf_ringbuf_submit(event, wakeup_flags());
        } else {
            count(KV_COUNTER_DROPPED_EVENTS);
        }
    }
    bpf_map_delete_elem(&refusals, &key);
    bpf_map_delete_elem(&refused_processes, &tgid);
    return 0;
}

#define UNIT_NAME_BYTES 256
#define UNIT_NONE 0xffffffff

struct unit_scan {
    char name[UNIT_NAME_BYTES];
    struct kv_unit_key key;
    __u32 stem_end; /* where the identity ends: before "-<n>.scope", "@<n>.service" or ".service" */
    __u32 from;     /* a search's start */
    __u32 at;       /* what a search found, or UNIT_NONE */
    __u32 found;
    __u64 application; /* the found identity's */
    char wanted;    /* what a search looks for */
    char last;      /* 1: the last one before stem_end, 0: the first one */
    char pad[6];
};

struct {
    __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, struct unit_scan);
} unit_scratch SEC(".maps");

// Looks up the identity name[start, stem_end).
static __always_inline int unit_blocked(struct unit_scan *scan, __u32 start) {
    for (__u32 j = 0; j < KV_UNIT_NAME_LEN; ++j) {
        __u32 at = start + j;
        scan->key.name[j] = at < scan->stem_end ? scan->name[at & (UNIT_NAME_BYTES - 1)] : 0;
    }
    __u64 *application = bpf_map_lookup_elem(&blocked_units, &scan->key);
    if (!application) return 0;
    scan->application = *application;
    return 1;
}

// bpf_loop hands its callbacks stack memory only: they find the scan in its map.
static __always_inline struct unit_scan *unit_scan_now(void) {
    __u32 zero = 0;
    return bpf_map_lookup_elem(&unit_scratch, &zero);
}

// An identity may start after any '-' of "app[-<launcher>]-<id>": each is tried.
static long unit_candidate(__u32 index, void *context) {
    struct unit_scan *scan = unit_scan_now();
    if (!scan) return 1;
    __u32 at = index + 3;
    if (at >= scan->stem_end) return 1;
    if (scan->name[at & (UNIT_NAME_BYTES - 1)] != '-') return 0;
    if (unit_blocked(scan, at + 1)) {
        scan->found = 1;
        return 1;
    }
    return 0;
}

// Finds `wanted` in [from, stem_end): its first or last place.
static long unit_search(__u32 index, void *context) {
    struct unit_scan *scan = unit_scan_now();
    if (!scan) return 1;
    __u32 at = scan->from + index;
    if (at >= scan->stem_end) return 1;
    if (scan->name[at & (UNIT_NAME_BYTES - 1)] != scan->wanted) return 0;
    scan->at = at;
    return scan->last ? 0 : 1;
}

static __always_inline __u32 unit_find(struct unit_scan *scan, __u32 from, char wanted, char last) {
    scan->from = from;
    scan->wanted = wanted;
    scan->last = last;
    scan->at = UNIT_NONE;
    int unused = 0;
    bpf_loop(UNIT_NAME_BYTES, unit_search, &unused, 0);
    return scan->at;
}

static __always_inline int has_suffix(struct unit_scan *scan, __u32 len, const char *suffix, __u32 size) {
    if (len < size) return 0;
    for (__u32 i = 0; i < 8; ++i) {
        if (i >= size) break;
        if (scan->name[(len - size + i) & (UNIT_NAME_BYTES - 1)] != suffix[i]) return 0;
    }
    return 1;
}

// A cgroup a sandbox or desktop launcher makes for a blocked application
// ("app-<id>-<n>.scope", "app-flatpak-<id>-<n>.scope", "snap.<name>.<app>-<n>.scope",
// "app-<id>@<n>.service") is blocked as it is made, before a process runs in it.
SEC("tp_btf/cgroup_mkdir")
int unit_made(__u64 *ctx) {
    struct cgroup *cgrp = (struct cgroup *)ctx[0];
    __u32 zero = 0;
    struct kv_settings *config = bpf_map_lookup_elem(&settings, &zero);
    if (!config || !(config->rules & KV_RULES_BLOCKED_UNITS)) return 0;
    struct unit_scan *scan = bpf_map_lookup_elem(&unit_scratch, &zero);
    if (!scan) return 0;
    struct kernfs_node *kn = cgrp->kn;
    long read = bpf_probe_read_kernel_str(scan->name, sizeof(scan->name), kn->name);
    if (read <= 1) return 0;
    __u32 len = (__u32)read - 1;
    scan->found = 0;
    if (has_suffix(scan, len, ".scope", 6)) {
        scan->stem_end = len - 6;
        __u32 dash = unit_find(scan, 0, '-', 1);
        if (dash == UNIT_NONE) return 0;
        scan->stem_end = dash;
    } else if (has_suffix(scan, len, ".service", 8)) {
        scan->stem_end = len - 8;
        __u32 at = unit_find(scan, 0, '@', 0);
        if (at != UNIT_NONE) scan->stem_end = at;
    } else {
        return 0;
    }
    if (has_suffix(scan, 5, "snap.", 5)) {
        // "snap.<name>.<app>": the name ends at the next dot.
        __u32 dot = unit_find(scan, 5, '.', 0);
        if (dot == UNIT_NONE) return 0;
        scan->stem_end = dot;
        scan->found = unit_blocked(scan, 5);
    } else if (has_suffix(scan, 4, "app-", 4)) {
        int unused = 0;
        bpf_loop(UNIT_NAME_BYTES, unit_candidate, &unused, 0);
    }
    if (!scan->found) return 0;
    __u64 id = kn->id;
    __u64 application = scan->application;
    bpf_map_update_elem(&blocked_cgroups, &id, &application, BPF_ANY);
    return 0;
}

// The blocked application of the place the program runs from (its folder and
// name, or its folder's name under the folder's parent), or none.
static __always_inline __u64 *blocked_place(struct file *exe) {
    struct dentry *dentry = exe->f_path.dentry;
    struct dentry *folder = dentry->d_parent;
    if (!folder) return 0;
    struct inode *inode = folder->d_inode;
    if (!inode) return 0;
    struct kv_path_key key = {};
    key.dir_dev = inode->i_sb->s_dev;
    key.dir_ino = inode->i_ino;
    if (bpf_probe_read_kernel_str(key.name, sizeof(key.name), dentry->d_name.name) <= 0) return 0;
    __u64 *application = bpf_map_lookup_elem(&blocked_paths, &key);
    if (application) return application;
    // The place by its folder's parent: the folder may be a new one now.
    struct dentry *above = folder->d_parent;
    if (!above || above == folder) return 0;
    struct inode *above_inode = above->d_inode;
    if (!above_inode) return 0;
    key.dir_dev = above_inode->i_sb->s_dev;
    key.dir_ino = above_inode->i_ino;
    if (bpf_probe_read_kernel_str(key.folder, sizeof(key.folder), folder->d_name.name) <= 0) return 0;
    return bpf_map_lookup_elem(&blocked_paths, &key);
}

// A program run from a blocked program's place is blocked before it runs,
// whatever file is there now: its first packet is refused like the old file's.
// A process that runs a blocked file carries its application's lineage from
// here on: it stays refused while that application is blocked, whatever
// becomes of the file (an update renamed over it, its folder swapped).
SEC("tp_btf/sched_process_exec")
int program_run(__u64 *ctx) {
    __u32 zero = 0;
    struct kv_settings *config = bpf_map_lookup_elem(&settings, &zero);
    if (!config || !(config->rules & (KV_RULES_BLOCKED_PATHS | KV_RULES_BLOCKED_EXECUTABLES))) return 0;
    struct file *exe = current_exe();
    if (!exe) return 0;
    struct kv_exe_key file = exe_key(exe);
    __u64 owner = 0;
    int blocked = 0;
    if (config->rules & KV_RULES_BLOCKED_PATHS) {
        __u64 *application = blocked_place(exe);
        if (application) {
            owner = *application;
            blocked = 1;
            bpf_map_update_elem(&blocked_executables, &file, &owner, BPF_ANY);
        }
    }
    if (!blocked && (config->rules & KV_RULES_BLOCKED_EXECUTABLES)) {
        __u64 *application = bpf_map_lookup_elem(&blocked_executables, &file);
        if (!application) return 0;
        owner = *application;
        blocked = 1;
    }
    if (!blocked || !(config->rules & KV_RULES_BLOCKED_LINEAGES)) return 0;
    if (bpf_map_lookup_elem(&exempt_executables, &file)) return 0;
    struct task_struct *task = bpf_get_current_task_btf();
    __u32 tgid = task->tgid;
    __u64 start = start_ticks(task->group_leader, config);
    struct kv_lineage *known = bpf_map_lookup_elem(&blocked_lineage, &tgid);
    if (known && known->start_ticks == start && known->refusing) return 0;
    struct kv_lineage mark = {};
    mark.start_ticks = start;
    mark.root_dev = file.dev;
    mark.root_ino = file.ino;
    mark.root_application = owner;
    mark.refusing = 1;
    bpf_map_update_elem(&blocked_lineage, &tgid, &mark, BPF_ANY);
    return 0;
}
