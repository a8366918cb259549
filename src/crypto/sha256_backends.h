#pragma once

#include <cstddef>
#include <cstdint>

/// The implementations behind `CSHA256` and `SHA256D64`. None keeps state or needs its arguments aligned.
/// Those named for an instruction set may run only once the processor is known to have it.
namespace sha256 {

/// Compresses `count` consecutive 64-byte blocks, possibly none, into the eight words of `state`.
using TransformFunction = void (*)(uint32_t* state, const unsigned char* blocks, size_t count);

/// Writes the double SHA-256 of a fixed number of 64-byte inputs. Reads all input first, so it may work in place.
using DoubleHashFunction = void (*)(unsigned char* output, const unsigned char* input);

// The selection, valid even before `main`. Only `SHA256AutoDetect` writes it. The three batch functions may be null.
extern constinit TransformFunction g_sha256_transform;
extern constinit DoubleHashFunction g_sha256d64_1way;
extern constinit DoubleHashFunction g_sha256d64_2way;
extern constinit DoubleHashFunction g_sha256d64_4way;
extern constinit DoubleHashFunction g_sha256d64_8way;

/// Whether every selected function gives the known results for a fixed input.
bool SelfTest();

struct CpuidRegisters {
    uint32_t eax, ebx, ecx, edx;
};

/// The questions that the selection asks the processor, so that tests can stand in for it.
struct ProcessorQueries {
    CpuidRegisters (*cpuid)(uint32_t leaf, uint32_t subleaf);
    /// Extended control register 0; asked only when the processor reports that the instruction exists.
    uint64_t (*xgetbv)();
};

/// What the processor offers to SHA-256. AVX2 counts only if the operating system saves the 256-bit registers.
struct ProcessorFeatures {
    bool sse41{false};
    bool avx2{false};
    bool sha{false};
};

/// Reads leaf 7 only on a processor that has it, and only when SSE4.1 leaves a use for it.
ProcessorFeatures DetectFeatures(const ProcessorQueries& processor);

void SHA256TransformGeneric(uint32_t* state, const unsigned char* blocks, size_t count);
void SHA256TransformSSE4(uint32_t* state, const unsigned char* blocks, size_t count);
void SHA256TransformSHANI(uint32_t* state, const unsigned char* blocks, size_t count);

void SHA256D64Generic(unsigned char* output, const unsigned char* input);
void SHA256D64SSE4(unsigned char* output, const unsigned char* input);
void SHA256D64SHANI(unsigned char* output, const unsigned char* input);
void SHA256D64SHANIx2(unsigned char* output, const unsigned char* input);
void SHA256D64SSE41x4(unsigned char* output, const unsigned char* input);
void SHA256D64AVX2x8(unsigned char* output, const unsigned char* input);

} // namespace sha256
