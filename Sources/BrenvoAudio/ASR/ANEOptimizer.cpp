/*
 * Lays out arrays so that each row of the last dimension is padded, and creates, views and
 * converts arrays in that layout. One stride rule serves new arrays, views and the stride query,
 * so they agree on where an element lies. Conversion to half precision allocates through the same
 * path and then fills the result. Failures leave as domain errors: -1 for allocation, -2 for view
 * bounds, -3 for a wrong input type.
 */
#include "BrenvoAudio/ASR/ANEOptimizer.h"

#include "Platform/Core/DomainError.h"
#include "Platform/ML/Float16.h"

#include <new>

namespace brenvo {
namespace {

using platform::ml::ArrayDataType;
using platform::ml::MultiArray;

platform::DomainError aneError(int code, const std::string& message) {
    return platform::DomainError("ANEOptimizer", code, message);
}

// Strides count elements, not bytes, and only the innermost row is padded. With a tile size of 16,
// shape {2, 3, 20} pads 20 to 32 and gives {96, 32, 1}.
std::vector<std::int64_t> ruleStrides(const std::vector<std::int64_t>& shape) {
    std::vector<std::int64_t> strides(shape.size(), 1);
    if (shape.empty()) return strides;
    std::int64_t p = shape.back();
    if (p % ANEOptimizer::aneTileSize != 0) p = (p + 15) / 16 * 16;
    for (std::size_t k = shape.size() - 1; k-- > 0;) {
        strides[k] = p;
        p *= shape[k];
    }
    return strides;
}

}  // namespace

MultiArray ANEOptimizer::createANEAlignedArray(const std::vector<std::int64_t>& shape, ArrayDataType dataType) {
    try {
        return MultiArray::aligned(shape, dataType, ruleStrides(shape), /*zeroFill=*/false);
    } catch (const std::bad_alloc&) {
        // Must precede the std::exception handler, which would otherwise catch this derived type
        // too.
        throw aneError(-1, "Failed to allocate ANE-aligned memory");
    } catch (const std::exception& error) {
        throw aneError(-1, std::string("ANE memory allocation error: ") + error.what());
    }
}

std::vector<std::int64_t> ANEOptimizer::calculateOptimalStrides(const std::vector<std::int64_t>& shape,
                                                                ArrayDataType /*dataType*/) {
    return ruleStrides(shape);
}

platform::ml::ComputeUnits ANEOptimizer::optimalComputeUnits(ModelType /*type*/) {
    return platform::ml::ComputeUnits::cpuAndNeuralEngine;
}

MultiArray ANEOptimizer::createZeroCopyView(const MultiArray& source, const std::vector<std::int64_t>& shape,
                                            std::int64_t offset) {
    const std::int64_t sourceCount = source.count();
    auto strides = ruleStrides(shape);
    std::int64_t highest = offset;
    // Index of the view's last element, padding included: shape {2, 20} at offset 0 reaches 32 +
    // 19 = 51, so the source needs 52 elements, not 40.
    for (std::size_t i = 0; i < shape.size(); ++i) highest += (shape[i] - 1) * strides[i];
    if (offset < 0 || highest >= sourceCount) throw aneError(-2, "View exceeds source array bounds");
    auto* base = static_cast<char*>(source.dataPointer()) +
                 offset * static_cast<std::int64_t>(platform::ml::elementSize(source.dataType()));
    // Frees nothing; holding the source handle keeps its storage alive while the view lives.
    MultiArray keepAlive = source;
    return MultiArray::borrowing(base, shape, source.dataType(), strides, [keepAlive](void*) {});
}

void ANEOptimizer::prefetchToNeuralEngine(const MultiArray& array) {
    if (array.count() > 0) {
        // Volatile keeps the compiler from dropping these otherwise unused reads.
        volatile double first = array.value(0);
        volatile double last = array.value(array.count() - 1);
        (void)first;
        (void)last;
    }
}

MultiArray ANEOptimizer::convertToFloat16(const MultiArray& input) {
    if (input.dataType() != ArrayDataType::float32) throw aneError(-3, "Input must be float32");
    // The new storage is not zeroed; the loop writes each logical element but leaves the padding
    // unset.
    MultiArray result = createANEAlignedArray(input.shape(), ArrayDataType::float16);
    // Element by element in logical order, so padded layouts convert correctly too.
    for (std::int64_t i = 0; i < input.count(); ++i) {
        result.data<std::uint16_t>()[result.storageOffset(i)] =
            platform::ml::floatToFloat16(input.data<float>()[input.storageOffset(i)]);
    }
    return result;
}

}  // namespace brenvo
