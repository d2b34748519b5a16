// A small test runner for the ABI tests: they must build with MinGW and run
// under Wine, where no test framework is at hand. Prints "N passed, M failed".
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <sstream>
#include <string>
#include <vector>

namespace abi {

struct TestCase {
    const char* name;
    void (*body)();
};

std::vector<TestCase>& Registry();
void Fail(const char* file, int line, const std::string& what);

struct Registrar {
    Registrar(const char* name, void (*body)()) { Registry().push_back({name, body}); }
};

// Minutes east of UTC that the run's time zone is expected to have.
int UtcOffsetMinutes();

template <class A, class B>
std::string Describe(const char* a, const char* b, const A& va, const B& vb) {
    std::ostringstream s;
    s << a << " == " << b << " (" << va << " vs " << vb << ")";
    return s.str();
}

}  // namespace abi

#define ABI_TEST(name)                                           \
    static void abi_test_##name();                               \
    static abi::Registrar abi_registrar_##name(#name, abi_test_##name); \
    static void abi_test_##name()

#define CHECK(cond)                                                    \
    do {                                                               \
        if (!(cond)) abi::Fail(__FILE__, __LINE__, "CHECK(" #cond ")"); \
    } while (0)

#define CHECK_EQ(a, b)                                                                    \
    do {                                                                                  \
        auto va_ = (a);                                                                   \
        auto vb_ = (b);                                                                   \
        if (!(va_ == vb_)) abi::Fail(__FILE__, __LINE__, abi::Describe(#a, #b, va_, vb_)); \
    } while (0)
