/*
 * Opens the built-in eBPF object, switches off optional programs whose hook the running kernel
 * lacks, loads the rest and later links them to one cgroup. load() is the way in, since the
 * constructor is private, and it leaves the programs loaded but not attached. attach() then fills
 * links_, which detach(), attached() and openIterator() read, so iterators can be run between
 * attach() and detach() while mapFd() needs just the loaded object. A failure of a required
 * program throws and undoes the links made so far; a failure of an optional one is logged and
 * passed over.
 */
#include "platform/netext/kernel/KernelPrograms.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/log/Log.h"
#include "platform/netext/kernel/FlowProgramsObject.h"

namespace kestovar {
namespace {

const Logger& kernelProgramsLog() {
    static const Logger logger("KernelPrograms");
    return logger;
}

int printLibbpf(enum libbpf_print_level level, const char* format, va_list args) {
    if (level == LIBBPF_DEBUG) return 0;
    // A va_list can be walked once. Measuring uses up the copy, which leaves args intact for the
    // call that writes the text.
    va_list copy;
    va_copy(copy, args);
    const int written = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (written <= 0) return written;
    // The extra character is room for the terminating zero that vsnprintf writes; the resize below
    // drops it again. For "abc\n" written is 4, the buffer holds 5, and the logged text ends as
    // "abc".
    std::string text(static_cast<std::size_t>(written) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(written));
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (level == LIBBPF_WARN)
        kernelProgramsLog().error("libbpf: {}", text);
    else
        kernelProgramsLog().info("libbpf: {}", text);
    return written;
}

// Programs the filter can do without: on a kernel that lacks their hook or will not attach them, it
// runs with less (said in the log) rather than not at all. The exec tracepoint came with Linux 6.10.
struct OptionalProgram {
    const char* program;
    const char* hook;
    // Tells the BTF lookup which sort of hook the name stands for, as raw tracepoints and
    // iterators are recorded under different prefixes.
    bpf_attach_type kind;
    const char* without;
};
constexpr OptionalProgram optionalPrograms[] = {
    {"program_replaced", "sched_prepare_exec", BPF_TRACE_RAW_TP,
     "a refused process that replaces itself with another program (exec without a fork) is not refused then"},
    {"held_sockets", "task_file", BPF_TRACE_ITER,
     "a flow whose socket ends without the kernel running its release hook stays live until the filter restarts"},
};

const OptionalProgram* optionalProgram(const char* name) {
    for (const auto& each : optionalPrograms)
        if (std::strcmp(each.program, name) == 0) return &each;
    return nullptr;
}

// Has to run between opening and loading: autoload can be changed only before the load, and a
// program whose hook is missing would make the load of the whole object fail.
void leaveOutWhatThisKernelLacks(bpf_object* object) {
    for (const auto& each : optionalPrograms) {
        bpf_program* program = bpf_object__find_program_by_name(object, each.program);
        // A negative id means the kernel's BTF has no such hook. A program absent from the object
        // is passed over without a log line.
        if (!program || libbpf_find_vmlinux_btf_id(each.hook, each.kind) >= 0) continue;
        bpf_program__set_autoload(program, false);
        kernelProgramsLog().error("This kernel has no {} to hook: {}", each.hook, each.without);
    }
}

}  // namespace

struct KernelPrograms::Links {
    std::vector<bpf_link*> links;
    // Borrows pointers that the vector owns, so both are cleared together. std::less<> allows a
    // lookup by a plain C string without building a std::string.
    std::map<std::string, bpf_link*, std::less<>> iterators;  // of those, by program
};

std::unique_ptr<KernelPrograms> KernelPrograms::load() {
    static std::once_flag once;
    // libbpf has one print callback for the whole process, so it is set once however many
    // instances are loaded.
    std::call_once(once, [] { libbpf_set_print(printLibbpf); });
    // Held by the unique_ptr from the start, so that a throw further down runs the destructor,
    // which closes an object already opened.
    std::unique_ptr<KernelPrograms> programs(new KernelPrograms());
    programs->links_ = std::make_unique<Links>();
    LIBBPF_OPTS(bpf_object_open_opts, options, .object_name = "kestovar_flows");
    const auto object = flowProgramsObject();
    programs->object_ = bpf_object__open_mem(object.data(), object.size(), &options);
    if (!programs->object_) {
        // Saved at once, because the formatting that follows may change errno.
        const int error = errno;
        throw KernelProgramsError(fmt::format("The flow programs cannot be opened: {}", std::strerror(error)));
    }
    leaveOutWhatThisKernelLacks(programs->object_);
    // The error comes back as a negative errno value, hence the sign change for strerror.
    if (const int error = bpf_object__load(programs->object_))
        throw KernelProgramsError(fmt::format("The flow programs cannot be loaded: {}", std::strerror(-error)));
    return programs;
}

KernelPrograms::~KernelPrograms() {
    detach();
    if (object_) bpf_object__close(object_);
}

void KernelPrograms::attach(const std::filesystem::path& cgroup) {
    if (attached()) throw KernelProgramsError("The flow programs are attached already");
    cgroupFd_ = ::open(cgroup.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (cgroupFd_ < 0)
        throw KernelProgramsError(fmt::format("The cgroup {} cannot be opened: {}", cgroup.string(), std::strerror(errno)));
    // The state-change tracer sees every socket and acts on the cgroup's sockets only. It goes
    // first: a socket that becomes a flow once connect4 is attached has all its state changes seen.
    std::vector<bpf_program*> programs;
    bpf_program* program = nullptr;
    bpf_object__for_each_program(program, object_) {
        // Programs switched off before the load are not in the kernel and have nothing to attach.
        if (bpf_program__autoload(program)) programs.push_back(program);
    }
    // The partition is stable, so within the tracing programs and within the cgroup programs the
    // object's own order stays. Iterators are of the tracing type too and move to the front with
    // the tracers.
    std::stable_partition(programs.begin(), programs.end(),
                          [](bpf_program* p) { return bpf_program__type(p) == BPF_PROG_TYPE_TRACING; });
    for (bpf_program* each : programs) {
        const bool tracer = bpf_program__type(each) == BPF_PROG_TYPE_TRACING;
        // A tracing program carries its hook in the object; the others need the cgroup's
        // descriptor as their target.
        bpf_link* link = tracer ? bpf_program__attach(each) : bpf_program__attach_cgroup(each, cgroupFd_);
        if (!link) {
            const int error = errno;
            const std::string name = bpf_program__name(each);
            if (const auto* optional = optionalProgram(name.c_str())) {
                kernelProgramsLog().error("The flow program {} cannot be attached to {}: {}: {}", name,
                                          optional->hook, std::strerror(error), optional->without);
                continue;
            }
            // Destroys the links made so far and closes the cgroup descriptor, so a failed
            // attach() leaves nothing half attached and can be tried again.
            detach();
            throw KernelProgramsError(fmt::format("The flow program {} cannot be attached to {}: {}", name,
                                                  cgroup.string(), std::strerror(error)));
        }
        links_->links.push_back(link);
        if (bpf_program__expected_attach_type(each) == BPF_TRACE_ITER) links_->iterators[bpf_program__name(each)] = link;
    }
    kernelProgramsLog().info("Attached {} program(s) to {}", links_->links.size(), cgroup.string());
}

void KernelPrograms::detach() {
    if (!links_) return;
    // Last attached, first detached: the tracer goes after the hooks that make flows.
    for (auto link = links_->links.rbegin(); link != links_->links.rend(); ++link) bpf_link__destroy(*link);
    if (!links_->links.empty()) kernelProgramsLog().info("Detached {} program(s)", links_->links.size());
    links_->links.clear();
    // These pointers refer to links just destroyed; left in place, openIterator() would use them.
    links_->iterators.clear();
    if (cgroupFd_ >= 0) ::close(cgroupFd_);
    // Marks the descriptor as closed. The destructor calls detach() again, and a second close
    // could hit an unrelated file that has since got the same number.
    cgroupFd_ = -1;
}

bool KernelPrograms::attached() const { return links_ && !links_->links.empty(); }

// The descriptor belongs to the object and ends with it, so the caller must not close it.
int KernelPrograms::mapFd(const char* name) const {
    const bpf_map* map = bpf_object__find_map_by_name(object_, name);
    if (!map) throw KernelProgramsError(fmt::format("The flow programs have no map {}", name));
    return bpf_map__fd(map);
}

// Each successful call creates a fresh descriptor from the same link. A failed creation also gives
// a negative value, so callers should test for below zero.
int KernelPrograms::openIterator(const char* program) const {
    if (!links_) return -1;
    const auto found = links_->iterators.find(program);
    return found == links_->iterators.end() ? -1 : bpf_iter_create(bpf_link__fd(found->second));
}

}  // namespace kestovar
