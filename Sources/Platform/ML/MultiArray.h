#pragma once
// An n-dimensional array of numbers handed to and returned from models.
//
//   MultiArray a({1, 80, 100}, ArrayDataType::float32);            // zero-filled, contiguous, 64-byte aligned
//   a.setValue({0, 3, 7}, 1.5);  float* p = a.data<float>();       // typed pointer (throws on a type mismatch)
//   auto padded = MultiArray::aligned({3, 10}, ArrayDataType::float32, {16, 1});  // padded rows
//   auto view = MultiArray::borrowing(ptr, {640}, ArrayDataType::float32);        // no copy, frees nothing
//
// Like the platform's array type, a MultiArray is a handle: copies share the same storage, so an
// array kept in a decoder state and passed as an output backing is written in place. `clone()` makes
// an independent contiguous copy. Linear indices always count elements in logical row-major order
// (index i of a [2, 3] array is element (i / 3, i % 3)), whatever the strides; `dataPointer()` plus
// `strides()` is the storage view.
// Thread-safety: none; the same storage must not be written from two threads at once.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Platform/ML/ArrayDataType.h"

namespace platform::ml {

class MultiArray {
public:
    using Deallocator = std::function<void(void* data)>;

    /// An empty array: no elements, shape [0], float32, no storage.
    MultiArray();
    /// A new contiguous array, zero-filled, 64-byte aligned. Throws ModelError on a negative dimension.
    MultiArray(std::vector<int64_t> shape, ArrayDataType dataType);

    /// A new 64-byte aligned array with the given strides (elements; empty = contiguous). Storage is
    /// sized for the strides (rounded up to 64 bytes, at least 64) and zero-filled when `zeroFill`.
    /// Throws ModelError when the strides do not match the rank or are negative, std::bad_alloc on failure.
    static MultiArray aligned(std::vector<int64_t> shape, ArrayDataType dataType, std::vector<int64_t> strides = {},
                              bool zeroFill = true);
    /// A contiguous array on memory pages of its own, mapped from the system: they read as zeros
    /// and cost neither memory nor time until written, and fill(0) hands them back instead of
    /// writing them. For large caches of which a model touches only a part. Throws std::bad_alloc.
    static MultiArray zeroPages(std::vector<int64_t> shape, ArrayDataType dataType);
    /// An array over memory the caller owns; `deallocator` (if any) runs once when the last handle
    /// goes away. Strides empty = contiguous. A deallocator may capture a handle of another array to
    /// keep it alive (that is how views share storage).
    static MultiArray borrowing(void* data, std::vector<int64_t> shape, ArrayDataType dataType,
                                std::vector<int64_t> strides = {}, Deallocator deallocator = {});

    /// Contiguous strides for a shape (innermost 1).
    static std::vector<int64_t> contiguousStrides(std::span<const int64_t> shape);

    const std::vector<int64_t>& shape() const { return shape_; }
    const std::vector<int64_t>& strides() const { return strides_; }
    ArrayDataType dataType() const { return dataType_; }
    /// Product of the shape (1 for rank 0).
    int64_t count() const { return count_; }
    /// True when the strides are the contiguous ones for the shape.
    bool isContiguous() const;
    /// Elements the storage spans: 1 + the largest element offset (0 when empty).
    int64_t storageElementCount() const;

    /// Start of the storage (may be null for an empty array).
    void* dataPointer() const { return data_; }
    /// Typed start of the storage; T must match the data type (uint16_t for float16, int8_t, int32_t,
    /// float, double). Throws ModelError otherwise.
    template <typename T>
    T* data() const;

    /// Storage offset (elements) of logical element `linearIndex` / of a multi-index.
    int64_t storageOffset(int64_t linearIndex) const;
    int64_t storageOffset(std::span<const int64_t> index) const;
    int64_t storageOffset(std::initializer_list<int64_t> index) const {
        return storageOffset(std::span<const int64_t>(index.begin(), index.size()));
    }

    /// Element access converting through double / float. Indices are bounds-checked (ModelError).
    double value(int64_t linearIndex) const;
    double value(std::initializer_list<int64_t> index) const;
    float floatValue(int64_t linearIndex) const;
    float floatValue(std::initializer_list<int64_t> index) const;
    void setValue(int64_t linearIndex, double value);
    void setValue(std::initializer_list<int64_t> index, double value);

    /// Writes `value` (converted to the element type) into every element.
    void fill(double value);
    /// Copies min(count(), source.count()) elements in logical order, converting types.
    void copyElements(const MultiArray& source);
    /// A new contiguous aligned array with the same shape and values, in `dataType` (default: same).
    MultiArray clone() const;
    MultiArray converted(ArrayDataType dataType) const;
    /// All elements in logical order as floats (convenient for tests and small outputs).
    std::vector<float> toFloatVector() const;

    /// True when both handles share one storage object.
    bool sharesStorageWith(const MultiArray& other) const { return storage_ && storage_ == other.storage_; }

private:
    struct Storage;
    std::shared_ptr<Storage> storage_;
    void* data_ = nullptr;
    std::vector<int64_t> shape_;
    std::vector<int64_t> strides_;
    ArrayDataType dataType_ = ArrayDataType::float32;
    int64_t count_ = 0;

    void checkType(ArrayDataType expected) const;
};

template <>
uint16_t* MultiArray::data<uint16_t>() const;
template <>
int8_t* MultiArray::data<int8_t>() const;
template <>
int32_t* MultiArray::data<int32_t>() const;
template <>
float* MultiArray::data<float>() const;
template <>
double* MultiArray::data<double>() const;

}  // namespace platform::ml
