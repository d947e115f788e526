// A stand-in for libEGL.so that counts fragment-shader invocations.
//
// The WebGPU runtime opens "libEGL.so" by name and takes every EGL and GL
// entry point from its eglGetProcAddress. Found first on LD_LIBRARY_PATH,
// this library hands out the real functions (from the system's libEGL.so.1),
// except that draws run inside a GL_FRAGMENT_SHADER_INVOCATIONS query of
// ARB_pipeline_statistics_query: Mesa's own pipeline counter, which llvmpipe
// counts as it shades. A query is opened at the first draw after a break and
// closed, and its result added, at the next break: a framebuffer change, a
// blit, a flush, a fence or a context change. The counter therefore sees only
// a desktop OpenGL context (the statistics query does not exist in OpenGL ES):
// the WebGPU device must use its OpenGL backend.
//
// The program reads the running total through qm_fragment_invocations(),
// found with dlopen("libEGL.so") and dlsym.
#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

using Proc = void (*)();
using GetProc = Proc (*)(const char*);

constexpr unsigned kFragmentShaderInvocations = 0x82F4;
constexpr unsigned kQueryResult = 0x8866;

struct Real {
    GetProc get_proc = nullptr;
    void (*gen_queries)(int, unsigned*) = nullptr;
    void (*begin_query)(unsigned, unsigned) = nullptr;
    void (*end_query)(unsigned) = nullptr;
    void (*query_result)(unsigned, unsigned, std::uint64_t*) = nullptr;
    unsigned (*get_error)() = nullptr;
};

Real real;
std::atomic<std::uint64_t> total{0};
std::atomic<std::uint64_t> queries{0};
unsigned query = 0;
bool open = false;
bool broken = false;

Proc lookup(const char* name) { return real.get_proc != nullptr ? real.get_proc(name) : nullptr; }

void load() {
    if (real.get_proc != nullptr) return;
    void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
    if (egl == nullptr) {
        std::fprintf(stderr, "fragment counter: libEGL.so.1: %s\n", dlerror());
        return;
    }
    real.get_proc = reinterpret_cast<GetProc>(dlsym(egl, "eglGetProcAddress"));
}

void begin() {
    if (open || broken) return;
    if (real.begin_query == nullptr) {
        real.gen_queries = reinterpret_cast<decltype(real.gen_queries)>(lookup("glGenQueries"));
        real.begin_query = reinterpret_cast<decltype(real.begin_query)>(lookup("glBeginQuery"));
        real.end_query = reinterpret_cast<decltype(real.end_query)>(lookup("glEndQuery"));
        real.query_result = reinterpret_cast<decltype(real.query_result)>(lookup("glGetQueryObjectui64v"));
        real.get_error = reinterpret_cast<decltype(real.get_error)>(lookup("glGetError"));
        if (!real.gen_queries || !real.begin_query || !real.end_query || !real.query_result || !real.get_error) {
            std::fprintf(stderr, "fragment counter: no query functions\n");
            broken = true;
            return;
        }
    }
    if (query == 0) real.gen_queries(1, &query);
    real.begin_query(kFragmentShaderInvocations, query);
    if (real.get_error() != 0) {
        std::fprintf(stderr, "fragment counter: the statistics query was refused (not desktop OpenGL?)\n");
        broken = true;
        return;
    }
    open = true;
}

void finish() {
    if (!open) return;
    real.end_query(kFragmentShaderInvocations);
    std::uint64_t n = 0;
    real.query_result(query, kQueryResult, &n);
    total += n;
    ++queries;
    open = false;
}

// Wrappers: every draw opens a query, every break closes it.
#define QM_REAL(name, type) static auto fn = reinterpret_cast<type>(lookup(name))

void draw_arrays(unsigned a, int b, int c) { QM_REAL("glDrawArrays", void (*)(unsigned, int, int)); begin(); fn(a, b, c); }
void draw_arrays_instanced(unsigned a, int b, int c, int d) {
    QM_REAL("glDrawArraysInstanced", void (*)(unsigned, int, int, int)); begin(); fn(a, b, c, d);
}
void draw_arrays_instanced_base(unsigned a, int b, int c, int d, unsigned e) {
    QM_REAL("glDrawArraysInstancedBaseInstance", void (*)(unsigned, int, int, int, unsigned)); begin(); fn(a, b, c, d, e);
}
void draw_elements(unsigned a, int b, unsigned c, const void* d) {
    QM_REAL("glDrawElements", void (*)(unsigned, int, unsigned, const void*)); begin(); fn(a, b, c, d);
}
void draw_elements_instanced(unsigned a, int b, unsigned c, const void* d, int e) {
    QM_REAL("glDrawElementsInstanced", void (*)(unsigned, int, unsigned, const void*, int)); begin(); fn(a, b, c, d, e);
}
void draw_elements_base_vertex(unsigned a, int b, unsigned c, const void* d, int e) {
    QM_REAL("glDrawElementsBaseVertex", void (*)(unsigned, int, unsigned, const void*, int)); begin(); fn(a, b, c, d, e);
}
void draw_elements_instanced_base_vertex(unsigned a, int b, unsigned c, const void* d, int e, int f) {
    QM_REAL("glDrawElementsInstancedBaseVertex", void (*)(unsigned, int, unsigned, const void*, int, int));
    begin(); fn(a, b, c, d, e, f);
}
void draw_elements_instanced_base_vertex_base(unsigned a, int b, unsigned c, const void* d, int e, int f, unsigned g) {
    QM_REAL("glDrawElementsInstancedBaseVertexBaseInstance",
            void (*)(unsigned, int, unsigned, const void*, int, int, unsigned));
    begin(); fn(a, b, c, d, e, f, g);
}
void bind_framebuffer(unsigned a, unsigned b) { QM_REAL("glBindFramebuffer", void (*)(unsigned, unsigned)); finish(); fn(a, b); }
void blit_framebuffer(int a, int b, int c, int d, int e, int f, int g, int h, unsigned i, unsigned j) {
    QM_REAL("glBlitFramebuffer", void (*)(int, int, int, int, int, int, int, int, unsigned, unsigned));
    finish(); fn(a, b, c, d, e, f, g, h, i, j);
}
void flush() { QM_REAL("glFlush", void (*)()); finish(); fn(); }
void finish_all() { QM_REAL("glFinish", void (*)()); finish(); fn(); }
void* fence_sync(unsigned a, unsigned b) { QM_REAL("glFenceSync", void* (*)(unsigned, unsigned)); finish(); return fn(a, b); }
unsigned make_current(void* a, void* b, void* c, void* d) {
    QM_REAL("eglMakeCurrent", unsigned (*)(void*, void*, void*, void*));
    finish();
    return fn(a, b, c, d);
}

struct Wrapped {
    const char* name;
    Proc proc;
};
const Wrapped kWrapped[] = {
    {"glDrawArrays", reinterpret_cast<Proc>(draw_arrays)},
    {"glDrawArraysInstanced", reinterpret_cast<Proc>(draw_arrays_instanced)},
    {"glDrawArraysInstancedBaseInstance", reinterpret_cast<Proc>(draw_arrays_instanced_base)},
    {"glDrawElements", reinterpret_cast<Proc>(draw_elements)},
    {"glDrawElementsInstanced", reinterpret_cast<Proc>(draw_elements_instanced)},
    {"glDrawElementsBaseVertex", reinterpret_cast<Proc>(draw_elements_base_vertex)},
    {"glDrawElementsInstancedBaseVertex", reinterpret_cast<Proc>(draw_elements_instanced_base_vertex)},
    {"glDrawElementsInstancedBaseVertexBaseInstance", reinterpret_cast<Proc>(draw_elements_instanced_base_vertex_base)},
    {"glBindFramebuffer", reinterpret_cast<Proc>(bind_framebuffer)},
    {"glBlitFramebuffer", reinterpret_cast<Proc>(blit_framebuffer)},
    {"glFlush", reinterpret_cast<Proc>(flush)},
    {"glFinish", reinterpret_cast<Proc>(finish_all)},
    {"glFenceSync", reinterpret_cast<Proc>(fence_sync)},
    {"eglMakeCurrent", reinterpret_cast<Proc>(make_current)},
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) Proc eglGetProcAddress(const char* name) {
    load();
    for (const Wrapped& w : kWrapped) {
        if (std::strcmp(w.name, name) == 0) return lookup(name) != nullptr ? w.proc : nullptr;
    }
    return lookup(name);
}

// Fragment-shader invocations counted so far, and the number of queries read.
__attribute__((visibility("default"))) std::uint64_t qm_fragment_invocations() { return total.load(); }
__attribute__((visibility("default"))) std::uint64_t qm_fragment_queries() { return queries.load(); }

}
