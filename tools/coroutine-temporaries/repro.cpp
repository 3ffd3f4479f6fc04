// The GCC 12 coroutine fault that docs/coroutines.md describes, cut down to
// plain standard coroutines. Not part of the build: run.sh compiles it once
// per case with g++-12 and AddressSanitizer.
//
// Every case awaits a call whose argument is a temporary of a type with a
// heap-owning member. Cases 1 to 4 build that temporary in a way that GCC 12
// destroys twice (AddressSanitizer: "attempting double-free"); cases 5 to 9
// build it in ways that are safe, including the form the project uses.

#include <coroutine>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#ifndef CASE
#define CASE 1
#endif

// A lazy task: enough to await one coroutine from another.
struct Task {
    struct promise_type {
        std::coroutine_handle<> continuation;
        Task get_return_object() {
            return Task{std::coroutine_handle<promise_type>::from_promise(*this)};
        }
        std::suspend_always initial_suspend() noexcept { return {}; }
        struct Final {
            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept {
                const std::coroutine_handle<> next = h.promise().continuation;
                return next ? next : std::noop_coroutine();
            }
            void await_resume() noexcept {}
        };
        Final final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };

    explicit Task(std::coroutine_handle<promise_type> h) : handle(h) {}
    Task(Task&& other) noexcept : handle(std::exchange(other.handle, {})) {}
    ~Task() {
        if (handle) handle.destroy();
    }
    bool await_ready() { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> caller) {
        handle.promise().continuation = caller;
        return handle;
    }
    void await_resume() {}

    std::coroutine_handle<promise_type> handle;
};

// An aggregate: brace initialisation builds it without a constructor.
struct Record {
    std::string text;
};

// The same member behind a constructor.
struct Built {
    explicit Built(std::string t) : text(std::move(t)) {}
    std::string text;
};

// Long enough to live on the heap, so that a second destruction frees twice.
std::string longText() {
    return std::string(64, 'x');
}

Task takeRecord(Record r) {
    std::printf("record %zu\n", r.text.size());
    co_return;
}
Task takeBuilt(Built b) {
    std::printf("built %zu\n", b.text.size());
    co_return;
}
Task takeText(std::string t) {
    std::printf("text %zu\n", t.size());
    co_return;
}
template <typename Work>
Task run(Work work) {
    work();
    co_return;
}

Task outer(bool flag) {
    std::string text = longText();
#if CASE == 1  // a brace-initialised aggregate
    co_await takeRecord(Record{text});
#elif CASE == 2  // a lambda that captures by value
    co_await run([text] { std::printf("lambda %zu\n", text.size()); });
#elif CASE == 3  // a lambda with an init-capture, even one moved in
    co_await run([t = std::move(text)] { std::printf("lambda %zu\n", t.size()); });
#elif CASE == 4  // a conditional expression of class type
    co_await takeText(flag ? longText() : text);
#elif CASE == 5  // named first, then moved into the call: the project's form
    Record record{text};
    co_await takeRecord(std::move(record));
    auto work = [text] { std::printf("lambda %zu\n", text.size()); };
    co_await run(std::move(work));
    std::string chosen = flag ? longText() : text;
    co_await takeText(std::move(chosen));
#elif CASE == 6  // a constructor call, with parentheses or braces
    co_await takeBuilt(Built(text));
    co_await takeBuilt(Built{text});
#elif CASE == 7  // a function's result, and a concatenation
    co_await takeText(longText());
    co_await takeText(text + longText());
#elif CASE == 8  // a variable copied into the parameter
    co_await takeText(text);
#elif CASE == 9  // a lambda that captures only references
    co_await run([&text] { std::printf("lambda %zu\n", text.size()); });
#endif
    (void)flag;
}

int main() {
    Task task = outer(true);
    task.handle.resume();
    std::printf("case %d finished\n", CASE);
    return 0;
}
