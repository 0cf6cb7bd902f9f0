/*
 * Implements an array handle whose copies share one reference-counted block of memory, which is
 * freed by the deallocator stored with it. The factories validate shape and strides and compute
 * the element count before they touch memory, and the later offset arithmetic relies on those
 * checks. Element access turns a logical row-major index into a storage offset, then converts
 * through double by a switch on the data type. Bulk operations take a direct path when the layout
 * is contiguous and fall back to per-element offsets otherwise. Writes through one handle are seen
 * by every handle on the same storage.
 */
#include "Platform/ML/MultiArray.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

#include "Platform/ML/Float16.h"
#include "Platform/ML/ModelError.h"
#include "Platform/ML/ShapeText.h"

namespace platform::ml {

// Owns the release of one block. Handles hold it by shared_ptr, so the destructor runs the
// deallocator once, when the last handle goes; copying is deleted because a second Storage would
// release the same pointer again. An empty deallocator leaves the memory alone.
struct MultiArray::Storage {
    void* data = nullptr;
    Deallocator deallocator;
    std::size_t mappedBytes = 0;  // pages mapped for this storage alone (zeroPages), else 0
    Storage(void* d, Deallocator dealloc) : data(d), deallocator(std::move(dealloc)) {}
    ~Storage() {
        if (deallocator) deallocator(data);
    }
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;
};

namespace {

[[noreturn]] void fail(const std::string& message) {
    throw ModelError(ModelError::Case::invalidArray, "Invalid multi-array: " + message);
}

// Multiplies the dimensions; rank 0 gives 1. The division test catches overflow before it happens,
// and the d != 0 guard keeps it from dividing by zero. Dimensions are taken left to right: after a
// zero the count stays 0, but an overflow ahead of the zero still throws.
int64_t elementCount(const std::vector<int64_t>& shape) {
    int64_t count = 1;
    for (int64_t d : shape) {
        if (d < 0) fail("negative dimension in shape " + detail::shapeText(shape));
        if (d != 0 && count > std::numeric_limits<int64_t>::max() / d) fail("shape too large");
        count *= d;
    }
    return count;
}

// Zero strides pass, so several logical elements may share one slot. An empty array returns before
// the arithmetic below, which therefore sees dimensions of at least 1 and cannot get a negative
// step.
void checkStrides(const std::vector<int64_t>& shape, const std::vector<int64_t>& strides, int64_t count) {
    if (strides.size() != shape.size()) {
        fail("strides " + detail::shapeText(strides) + " do not match shape " + detail::shapeText(shape));
    }
    for (int64_t s : strides) {
        if (s < 0) fail("negative stride in " + detail::shapeText(strides));
    }
    if (count == 0) return;
    // The last element's offset and the outermost dimension's extent (what `aligned` allocates)
    // must fit in 64 bits, or the storage comes out smaller than the offsets reach.
    int64_t last = 0, extent = 0;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        int64_t step = 0;
        if (__builtin_mul_overflow(shape[i] - 1, strides[i], &step) || __builtin_add_overflow(last, step, &last) ||
            __builtin_add_overflow(last, 1, &extent) ||
            (i == 0 && __builtin_mul_overflow(shape[0], strides[0], &extent)))
            fail("strides " + detail::shapeText(strides) + " too large for shape " + detail::shapeText(shape));
    }
}

// Offset of the last element plus one: shape [3, 10] with strides {16, 1} gives 2 * 16 + 9 * 1 + 1
// = 42. The sum is unchecked here, because the factories have already refused layouts that
// overflow it.
int64_t spanOf(const std::vector<int64_t>& shape, const std::vector<int64_t>& strides, int64_t count) {
    if (count == 0) return 0;
    int64_t last = 0;
    for (std::size_t i = 0; i < shape.size(); ++i) last += (shape[i] - 1) * strides[i];
    return last + 1;
}

// Converting an out-of-range or NaN double to an integer is undefined in C++, so NaN becomes 0 and
// large values clamp first. The rest truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
int32_t toInt32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// Same rules as toInt32 with the int8 range: 200.0 stores 127 and -0.5 stores 0.
int8_t toInt8(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 127.0) return 127;
    if (v <= -128.0) return -128;
    return static_cast<int8_t>(v);
}

// The offset counts elements, not bytes, and is not checked here. Double holds every value of the
// five types exactly, so reading loses nothing.
double load(const void* base, ArrayDataType type, int64_t offset) {
    switch (type) {
        case ArrayDataType::float16:
            return float16ToFloat(static_cast<const uint16_t*>(base)[offset]);
        case ArrayDataType::float32:
            return static_cast<const float*>(base)[offset];
        case ArrayDataType::float64:
            return static_cast<const double*>(base)[offset];
        case ArrayDataType::int8:
            return static_cast<const int8_t*>(base)[offset];
        case ArrayDataType::int32:
            return static_cast<const int32_t*>(base)[offset];
    }
    return 0.0;
}

// Counterpart of load. Integer types saturate, while float16 is narrowed in two steps, first to
// float and then to half.
void store(void* base, ArrayDataType type, int64_t offset, double value) {
    switch (type) {
        case ArrayDataType::float16:
            static_cast<uint16_t*>(base)[offset] = floatToFloat16(static_cast<float>(value));
            break;
        case ArrayDataType::float32:
            static_cast<float*>(base)[offset] = static_cast<float>(value);
            break;
        case ArrayDataType::float64:
            static_cast<double*>(base)[offset] = value;
            break;
        case ArrayDataType::int8:
            static_cast<int8_t*>(base)[offset] = toInt8(value);
            break;
        case ArrayDataType::int32:
            static_cast<int32_t*>(base)[offset] = toInt32(value);
            break;
    }
}

}  // namespace

// Allocates nothing, so storage_ and data_ stay null; the factories start from this and fill the
// fields in.
MultiArray::MultiArray() : shape_{0}, strides_{1}, count_(0) {}

MultiArray::MultiArray(std::vector<int64_t> shape, ArrayDataType dataType)
    : MultiArray(aligned(std::move(shape), dataType, {}, true)) {}

// Walks from the innermost dimension outwards, each stride being the product of the dimensions
// inside it: [1, 80, 100] gives {8000, 100, 1}. The outermost dimension is not multiplied in,
// since no stride depends on it.
std::vector<int64_t> MultiArray::contiguousStrides(std::span<const int64_t> shape) {
    std::vector<int64_t> strides(shape.size());
    int64_t step = 1;
    for (std::size_t i = shape.size(); i-- > 0;) {
        strides[i] = step;
        // A zero dimension leaves no values, but the strides outside it are still products of the
        // others (so [0, 2^62, 2^62] has no strides that 64 bits hold).
        if (i > 0 && __builtin_mul_overflow(step, std::max<int64_t>(shape[i], 1), &step))
            fail("shape " + detail::shapeText(shape) + " too large for its strides");
    }
    return strides;
}

// For shape [3, 10], strides {16, 1} and float32, the span is 42 elements, raised to 48 to cover
// the padding of the last row, and 48 * 4 = 192 bytes is already a multiple of 64. With zeroFill
// off the contents are indeterminate until written.
MultiArray MultiArray::aligned(std::vector<int64_t> shape, ArrayDataType dataType, std::vector<int64_t> strides,
                               bool zeroFill) {
    const int64_t count = elementCount(shape);
    if (strides.empty() && !shape.empty()) strides = contiguousStrides(shape);
    checkStrides(shape, strides, count);
    int64_t elements = spanOf(shape, strides, count);
    // Uses the full outermost extent, so the last row has its padding too. checkStrides has proved
    // that this product fits.
    if (!shape.empty() && count > 0) elements = std::max(elements, strides[0] * shape[0]);
    const std::size_t size = elementSize(dataType);
    // Stopping at half the size_t range leaves room for the rounding below to add its 63 bytes
    // without wrapping.
    if (elements > 0 && static_cast<uint64_t>(elements) > std::numeric_limits<std::size_t>::max() / size / 2) {
        throw std::bad_alloc();
    }
    std::size_t bytes = static_cast<std::size_t>(elements) * size;
    // Rounds up to whole 64-byte blocks, with one block as the minimum: 40 bytes become 64, 65
    // become 128, and an empty array still gets a real pointer.
    bytes = std::max<std::size_t>((bytes + 63) / 64 * 64, 64);
    void* data = nullptr;
    if (posix_memalign(&data, 64, bytes) != 0 || data == nullptr) throw std::bad_alloc();
    if (zeroFill) std::memset(data, 0, bytes);
    MultiArray array;
    array.storage_ = std::make_shared<Storage>(data, [](void* p) { std::free(p); });
    array.data_ = data;
    array.shape_ = std::move(shape);
    array.strides_ = std::move(strides);
    array.dataType_ = dataType;
    array.count_ = count;
    return array;
}

// Maps whole pages, at least one because mmap refuses a length of zero. With 4096-byte pages, 1025
// float32 values need 4100 bytes and get 8192. Anonymous mappings read as zeros, so there is no
// memset.
MultiArray MultiArray::zeroPages(std::vector<int64_t> shape, ArrayDataType dataType) {
    const int64_t count = elementCount(shape);
    const std::size_t size = elementSize(dataType);
    if (count > 0 && static_cast<uint64_t>(count) > std::numeric_limits<std::size_t>::max() / size / 2) {
        throw std::bad_alloc();
    }
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t bytes =
        std::max<std::size_t>((static_cast<std::size_t>(count) * size + page - 1) / page, 1) * page;
    void* data = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, which is not a null pointer.
    if (data == MAP_FAILED) throw std::bad_alloc();
    MultiArray array;
    array.storage_ = std::make_shared<Storage>(data, [bytes](void* p) { ::munmap(p, bytes); });
    // Marks the block as whole pages of its own, which is what allows fill to drop them. The other
    // factories leave this at 0.
    array.storage_->mappedBytes = bytes;
    array.data_ = data;
    // Must come before the next line, which moves the shape away.
    array.strides_ = contiguousStrides(shape);
    array.shape_ = std::move(shape);
    array.dataType_ = dataType;
    array.count_ = count;
    return array;
}

// The checks run before the Storage exists, so when one throws, the deallocator has not run and
// the memory is still the caller's. A Storage is made even without a deallocator, so copies of
// this handle count as sharing; a second borrowing of the same pointer does not.
MultiArray MultiArray::borrowing(void* data, std::vector<int64_t> shape, ArrayDataType dataType,
                                 std::vector<int64_t> strides, Deallocator deallocator) {
    const int64_t count = elementCount(shape);
    if (strides.empty() && !shape.empty()) strides = contiguousStrides(shape);
    checkStrides(shape, strides, count);
    if (data == nullptr && count > 0) fail("null data for a non-empty array");
    MultiArray array;
    array.storage_ = std::make_shared<Storage>(data, std::move(deallocator));
    array.data_ = data;
    array.shape_ = std::move(shape);
    array.strides_ = std::move(strides);
    array.dataType_ = dataType;
    array.count_ = count;
    return array;
}

// Looser than comparing with contiguousStrides: the stride of a dimension of size 1 is ignored, as
// it is multiplied by index 0 alone. Shape [1, 4] with strides {100, 1} is contiguous, and so is
// anything with at most one element. When true, linear index and storage offset are equal, which
// the fast paths below rely on.
bool MultiArray::isContiguous() const {
    if (count_ <= 1) return true;
    int64_t step = 1;
    for (std::size_t i = shape_.size(); i-- > 0;) {
        if (shape_[i] != 1 && strides_[i] != step) return false;
        step *= shape_[i];
    }
    return true;
}

int64_t MultiArray::storageElementCount() const {
    return spanOf(shape_, strides_, count_);
}

void MultiArray::checkType(ArrayDataType expected) const {
    if (dataType_ != expected) {
        fail(std::string("typed access as ") + std::string(name(expected)) + " to a " + std::string(name(dataType_)) +
             " array");
    }
}

// Half floats are handed out as their raw 16-bit patterns, so callers convert them themselves.
template <>
uint16_t* MultiArray::data<uint16_t>() const {
    checkType(ArrayDataType::float16);
    return static_cast<uint16_t*>(data_);
}
template <>
int8_t* MultiArray::data<int8_t>() const {
    checkType(ArrayDataType::int8);
    return static_cast<int8_t*>(data_);
}
template <>
int32_t* MultiArray::data<int32_t>() const {
    checkType(ArrayDataType::int32);
    return static_cast<int32_t*>(data_);
}
template <>
float* MultiArray::data<float>() const {
    checkType(ArrayDataType::float32);
    return static_cast<float*>(data_);
}
template <>
double* MultiArray::data<double>() const {
    checkType(ArrayDataType::float64);
    return static_cast<double*>(data_);
}

// Peels off the innermost index first by remainder and division. For shape [2, 3] with strides {4,
// 1}, index 5 gives 5 % 3 = 2, then 1 % 2 = 1, so the offset is 2 * 1 + 1 * 4 = 6. The bounds
// check also rules out a zero dimension, and with it a division by zero.
int64_t MultiArray::storageOffset(int64_t linearIndex) const {
    if (linearIndex < 0 || linearIndex >= count_) {
        fail("index " + std::to_string(linearIndex) + " outside " + std::to_string(count_) + " elements");
    }
    int64_t offset = 0;
    for (std::size_t i = shape_.size(); i-- > 0;) {
        const int64_t d = shape_[i];
        offset += (linearIndex % d) * strides_[i];
        linearIndex /= d;
    }
    return offset;
}

// Each index is checked against its own dimension, since one that is too large could still land on
// another element's slot. A rank 0 array takes an empty index and yields offset 0.
int64_t MultiArray::storageOffset(std::span<const int64_t> index) const {
    if (index.size() != shape_.size()) {
        fail("index of rank " + std::to_string(index.size()) + " for shape " + detail::shapeText(shape_));
    }
    int64_t offset = 0;
    for (std::size_t i = 0; i < index.size(); ++i) {
        if (index[i] < 0 || index[i] >= shape_[i]) {
            fail("index " + detail::shapeText(index) + " outside shape " + detail::shapeText(shape_));
        }
        offset += index[i] * strides_[i];
    }
    return offset;
}

double MultiArray::value(int64_t linearIndex) const {
    return load(data_, dataType_, storageOffset(linearIndex));
}
double MultiArray::value(std::initializer_list<int64_t> index) const {
    return load(data_, dataType_, storageOffset(index));
}
float MultiArray::floatValue(int64_t linearIndex) const {
    return static_cast<float>(value(linearIndex));
}
float MultiArray::floatValue(std::initializer_list<int64_t> index) const {
    return static_cast<float>(value(index));
}
void MultiArray::setValue(int64_t linearIndex, double v) {
    store(data_, dataType_, storageOffset(linearIndex), v);
}
void MultiArray::setValue(std::initializer_list<int64_t> index, double v) {
    store(data_, dataType_, storageOffset(index), v);
}

// Strided arrays go through the last loop, which writes the logical elements and leaves the
// padding as it was.
void MultiArray::fill(double v) {
    if (count_ == 0) return;
    if (isContiguous()) {
        // Negative zero is kept out because its floating-point bits are not all zero, so neither
        // memset nor fresh pages would produce it.
        if (v == 0.0 && !std::signbit(v)) {
            // Pages of a zeroPages array go back to the system and read as zeros again.
            if (storage_ && storage_->mappedBytes > 0 && data_ == storage_->data &&
                ::madvise(data_, storage_->mappedBytes, MADV_DONTNEED) == 0) {
                return;
            }
            // Also reached when madvise fails, so the result is the same either way.
            std::memset(data_, 0, static_cast<std::size_t>(count_) * elementSize(dataType_));
            return;
        }
        for (int64_t i = 0; i < count_; ++i) store(data_, dataType_, i, v);
        return;
    }
    for (int64_t i = 0; i < count_; ++i) store(data_, dataType_, storageOffset(i), v);
}

// Shapes need not match: elements pair up by linear index, so a [2, 3] source fills a [6] target
// in order. Elements of the target past the shorter count keep their values.
void MultiArray::copyElements(const MultiArray& source) {
    const int64_t n = std::min(count_, source.count_);
    if (n == 0) return;
    if (dataType_ == source.dataType_ && isContiguous() && source.isContiguous()) {
        // memmove and not memcpy, because two handles may cover overlapping memory.
        std::memmove(data_, source.data_, static_cast<std::size_t>(n) * elementSize(dataType_));
        return;
    }
    const bool contiguous = isContiguous() && source.isContiguous();
    for (int64_t i = 0; i < n; ++i) {
        const int64_t from = contiguous ? i : source.storageOffset(i);
        const int64_t to = contiguous ? i : storageOffset(i);
        // Each value passes through double, so the clamping and rounding rules of store apply: a
        // float NaN copied into an int32 array becomes 0.
        store(data_, dataType_, to, load(source.data_, source.dataType_, from));
    }
}

MultiArray MultiArray::clone() const {
    return converted(dataType_);
}

// The zero fill can be skipped because both arrays have the same count, so copyElements overwrites
// every element. Empty strides make the result contiguous even when this array is padded.
MultiArray MultiArray::converted(ArrayDataType dataType) const {
    MultiArray copy = aligned(shape_, dataType, {}, false);
    copy.copyElements(*this);
    return copy;
}

// Narrowing to float can round int32 and float64 values: 16777217 comes out as 16777216. Padding
// is left out, and an empty array gives an empty vector.
std::vector<float> MultiArray::toFloatVector() const {
    std::vector<float> values(static_cast<std::size_t>(count_));
    const bool contiguous = isContiguous();
    for (int64_t i = 0; i < count_; ++i) {
        values[static_cast<std::size_t>(i)] =
            static_cast<float>(load(data_, dataType_, contiguous ? i : storageOffset(i)));
    }
    return values;
}

}  // namespace platform::ml
