/*
 * Runs small TorchScript modules through the model runtime: a test writes a compiled model or a
 * package into its temporary folder, loads or compiles it, predicts, and compares the arrays or
 * the error that comes back. The helpers below build descriptions, inputs and captured errors, so
 * a test mostly shows its module and the numbers it expects. Arrays are handles on shared storage,
 * which is why many checks read results through an input, an output backing or a state that was
 * passed in earlier. A stateful model needs a state from its own makeState, and that state carries
 * values from one prediction to the next.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include <sys/resource.h>

#include "Platform/Core/StandardDirectories.h"
#include "Platform/ML/Model.h"
#include "Platform/ML/PredictionTally.h"
#include "TestSupport/LogRecorder.h"
#include "TestSupport/ML/ModelBuilder.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace platform::ml;
using ::testing::HasSubstr;
using testsupport::TestModel;

namespace {

namespace fs = std::filesystem;

// Keeps the descriptions below short. In a shape, -1 marks a dimension that may have any size.
FeatureDescription array(const std::string& name, ArrayDataType type, std::vector<int64_t> shape) {
    return FeatureDescription::multiArray(name, type, std::move(shape));
}

// Input and output share one type. Adding the integer 1 does not promote a tensor to another type,
// so the same module text serves the integer and the floating types.
TestModel addOne(ArrayDataType type) {
    return {.name = "AddOne",
            .description = {.inputs = {array("x", type, {-1, 3})}, .outputs = {array("y", type, {-1, 3})}},
            .torchScript = R"(
def forward(self, x: Tensor) -> Dict[str, Tensor]:
    return {"y": x + 1}
)"};
}

// The two states are updated in different ways on purpose: "acc" is returned under the state's
// name, while "steps" is changed in place and not returned. The factor 1.0 makes y a tensor of its
// own instead of a second name for the new "acc".
TestModel accumulator() {
    return {.name = "Accumulator",
            .description = {.inputs = {array("x", ArrayDataType::float32, {1, 4})},
                            .outputs = {array("y", ArrayDataType::float32, {1, 4})},
                            .states = {array("acc", ArrayDataType::float32, {1, 4}),
                                       array("steps", ArrayDataType::int32, {1})}},
            .torchScript = R"(
def forward(self, x: Tensor, acc: Tensor, steps: Tensor) -> Dict[str, Tensor]:
    n = acc + x
    steps.add_(1)
    return {"y": n * 1.0, "acc": n}
)"};
}

// Taking the map by value lets the tests write the inputs as a braced list at the call.
DictionaryFeatureProvider features(std::map<std::string, FeatureValue> values) {
    return DictionaryFeatureProvider(std::move(values));
}

// Fills by flat index in row order. The loop is bounded by the values and not by the array, so the
// list must not be longer than the array's element count.
MultiArray filled(std::vector<int64_t> shape, ArrayDataType type, std::vector<double> values) {
    MultiArray a(std::move(shape), type);
    for (std::size_t i = 0; i < values.size(); ++i) a.setValue(static_cast<int64_t>(i), values[i]);
    return a;
}

// Runs the operation and returns the ModelError it throws, so that a test can check both case and
// text. Another exception type passes through and fails the test. If nothing is thrown, the
// failure is recorded and an error of case invalidArray is returned, a case no test here expects,
// so the caller's checks can still run.
template <typename Operation>
ModelError captureError(Operation&& operation) {
    try {
        operation();
    } catch (const ModelError& e) {
        return e;
    }
    ADD_FAILURE() << "no ModelError";
    return ModelError(ModelError::Case::invalidArray, "");
}

class ModelRuntimeTests : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so tests do not see each other's model
    // folders.
    testsupport::TemporaryDirectory tmp;
};

}  // namespace

TEST_F(ModelRuntimeTests, EveryDataTypeRoundTripsThroughAModel) {
    for (ArrayDataType type : {ArrayDataType::float16, ArrayDataType::float32, ArrayDataType::float64,
                               ArrayDataType::int32, ArrayDataType::int8}) {
        SCOPED_TRACE(std::string(name(type)));
        // The model has the same name for each type, so each type gets a subfolder of its own.
        Model model = Model::load(testsupport::writeCompiledModel(tmp.path() / std::string(name(type)), addOne(type)));
        // The values fit the narrowest type: 100 + 1 = 101 is still within int8, whose largest
        // value is 127, and the small integers are exact in float16. The -3 shows that the sign
        // survives.
        MultiArray x = filled({2, 3}, type, {0, 1, 2, -3, 4, 100});
        auto out = model.prediction(features({{"x", FeatureValue(x)}}));
        const MultiArray* y = out.multiArray("y");
        ASSERT_NE(y, nullptr);
        EXPECT_EQ(y->dataType(), type);
        EXPECT_EQ(y->shape(), (std::vector<int64_t>{2, 3}));
        EXPECT_EQ(y->toFloatVector(), (std::vector<float>{1, 2, 3, -2, 5, 101}));
        // Output storage is expected to start on a 64-byte boundary, whatever the element type.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(y->dataPointer()) % 64, 0u);
    }
}

TEST_F(ModelRuntimeTests, PaddedInputsCrossIntoTorchWithoutACopy) {
    // The module writes into its input in place: the caller's storage changes, padding stays.
    TestModel model{.name = "InPlace",
                    .description = {.inputs = {array("x", ArrayDataType::float32, {3, 10})},
                                    .outputs = {array("rowSums", ArrayDataType::float32, {3})}},
                    .torchScript = R"(
def forward(self, x: Tensor) -> Dict[str, Tensor]:
    x.mul_(2.0)
    return {"rowSums": x.sum(1)}
)"};
    Model m = Model::load(testsupport::writeCompiledModel(tmp.path(), model));
    // The row length is rounded up from 10 to 16 values, so the storage holds 3 × 16 = 48 floats,
    // with six padding values at the end of each row.
    auto x = MultiArray::aligned({3, 10}, ArrayDataType::float32, {16, 1});
    float* storage = x.data<float>();
    for (int i = 0; i < 48; ++i) storage[i] = -7.0f;  // padding marker
    // The flat index counts elements and not storage positions: element 10 is the first of the
    // second row and lies at storage[16]. The padding therefore keeps its marker.
    for (int64_t i = 0; i < 30; ++i) x.setValue(i, 1.0);
    auto out = m.prediction(features({{"x", FeatureValue(x)}}));
    // Each row has ten ones, doubled to 2, which sum to 20. A padding value of -7 taken into a row
    // would change its sum.
    EXPECT_EQ(out.multiArray("rowSums")->toFloatVector(), (std::vector<float>{20, 20, 20}));
    // The module doubled its input in place, and the caller's array shows it, so the tensor was a
    // view of this storage and not a copy.
    EXPECT_EQ(x.value({2, 9}), 2.0);
    // storage[10] is the first padding value of row 0 and storage[31] the last of row 1, whose
    // elements lie at 16 to 25. Doubling the padding as well would have left -14 there.
    EXPECT_EQ(storage[10], -7.0f);
    EXPECT_EQ(storage[31], -7.0f);
}

TEST_F(ModelRuntimeTests, OutputBackingsReceiveResultsInTheirOwnLayoutAndType) {
    TestModel model{.name = "Split",
                    .description = {.inputs = {array("x", ArrayDataType::float32, {2, 3})},
                                    .outputs = {array("same", ArrayDataType::float32, {2, 3}),
                                                array("neg", ArrayDataType::float32, {2, 3})}},
                    .torchScript = R"(
def forward(self, x: Tensor) -> Dict[str, Tensor]:
    return {"same": x * 1.0, "neg": -x}
)"};
    Model m = Model::load(testsupport::writeCompiledModel(tmp.path(), model));
    MultiArray x = filled({2, 3}, ArrayDataType::float32, {1, 2, 3, 4, 5, 6});
    // Rows are 16 floats apart here, so the elements lie at storage 0 to 2 and 16 to 18. Position
    // 5 is padding and gets a marker that the copied result must not overwrite.
    auto padded = MultiArray::aligned({2, 3}, ArrayDataType::float32, {16, 1});
    padded.data<float>()[5] = 42.0f;
    // The module produces float32 for "neg", but this backing is float16, so the result has to be
    // converted while it is written.
    MultiArray half({2, 3}, ArrayDataType::float16);
    PredictionOptions options;
    options.outputBackings["same"] = padded;
    options.outputBackings["neg"] = half;
    auto out = m.prediction(features({{"x", FeatureValue(x)}}), options);
    // The returned provider hands out the backings themselves, so a caller may read the result
    // from either place.
    EXPECT_TRUE(out.multiArray("same")->sharesStorageWith(padded));
    EXPECT_TRUE(out.multiArray("neg")->sharesStorageWith(half));
    EXPECT_EQ(padded.toFloatVector(), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(padded.data<float>()[5], 42.0f);  // padding untouched
    EXPECT_EQ(half.toFloatVector(), (std::vector<float>{-1, -2, -3, -4, -5, -6}));

    PredictionOptions wrong;
    // A shape of [3, 2] has the same six elements as [2, 3], so this shows that shapes are
    // compared and not just element counts.
    wrong.outputBackings["same"] = MultiArray({3, 2}, ArrayDataType::float32);
    auto error = captureError([&] { m.prediction(features({{"x", FeatureValue(x)}}), wrong); });
    EXPECT_EQ(error.errorCase(), ModelError::Case::predictionFailed);
    EXPECT_THAT(error.what(), HasSubstr("output backing for 'same' has shape [3, 2], the output has [2, 3]"));
}

TEST_F(ModelRuntimeTests, OutputsNeverAliasInputsOrModuleBuffers) {
    MultiArray table = filled({3}, ArrayDataType::float32, {7, 8, 9});
    // The module returns its own input and its own buffer. Passed on as they are, a caller's write
    // to an output would change the input array, or the table that later predictions read.
    TestModel model{.name = "Alias",
                    .description = {.inputs = {array("x", ArrayDataType::float32, {3})},
                                    .outputs = {array("x_out", ArrayDataType::float32, {3}),
                                                array("table", ArrayDataType::float32, {3})}},
                    .torchScript = R"(
def forward(self, x: Tensor) -> Dict[str, Tensor]:
    return {"x_out": x, "table": self.table}
)",
                    .buffers = {{"table", table}}};
    Model m = Model::load(testsupport::writeCompiledModel(tmp.path(), model));
    MultiArray x = filled({3}, ArrayDataType::float32, {1, 2, 3});
    auto first = m.prediction(features({{"x", FeatureValue(x)}}));
    // Copying a MultiArray copies the handle and not the elements, so the writes below reach the
    // storage that the prediction returned.
    MultiArray xOut = *first.multiArray("x_out");
    MultiArray tableOut = *first.multiArray("table");
    EXPECT_NE(xOut.dataPointer(), x.dataPointer());
    tableOut.setValue(0, -1.0);
    xOut.setValue(0, -1.0);
    EXPECT_EQ(x.value(0), 1.0);
    // The first element of the table was set to -1 in the earlier output. Reading 7 again shows
    // that the module's buffer was not touched.
    auto second = m.prediction(features({{"x", FeatureValue(x)}}));
    EXPECT_EQ(second.multiArray("table")->toFloatVector(), (std::vector<float>{7, 8, 9}));
}

TEST_F(ModelRuntimeTests, StatefulModelAccumulatesPerStateAcrossPredictions) {
    Model m = Model::load(testsupport::writeCompiledModel(tmp.path(), accumulator()));
    // Two states of one model are independent: what the first gathers must not show up in the
    // second.
    State first = m.makeState();
    State second = m.makeState();
    EXPECT_EQ(first.names(), (std::vector<std::string>{"acc", "steps"}));
    MultiArray x = filled({1, 4}, ArrayDataType::float32, {1, 2, 3, 4});
    DictionaryFeatureProvider out;
    // Each prediction adds x once, so after three of them the sum is 3 × {1, 2, 3, 4} = {3, 6, 9,
    // 12}.
    for (int i = 0; i < 3; ++i) out = m.prediction(features({{"x", FeatureValue(x)}}), first);
    EXPECT_EQ(out.multiArray("y")->toFloatVector(), (std::vector<float>{3, 6, 9, 12}));
    EXPECT_EQ(out.multiArray("acc"), nullptr);  // states stay in the state
    EXPECT_EQ(first.array("acc").toFloatVector(), (std::vector<float>{3, 6, 9, 12}));
    EXPECT_EQ(first.array("steps").value(0), 3.0);  // updated in place by the module

    // The second state has not been used yet, so its first prediction gives x itself and not a
    // fourth step of the first state.
    auto other = m.prediction(features({{"x", FeatureValue(x)}}), second);
    EXPECT_EQ(other.multiArray("y")->toFloatVector(), (std::vector<float>{1, 2, 3, 4}));

    first.array("acc").fill(0);  // the live array: a reset reaches the next prediction
    // Only "acc" was cleared. "steps" goes on counting, but the module does not use it for y, so
    // the output starts over at x.
    out = m.prediction(features({{"x", FeatureValue(x)}}), first);
    EXPECT_EQ(out.multiArray("y")->toFloatVector(), (std::vector<float>{1, 2, 3, 4}));

    // Without a state a stateful model refuses the prediction as invalid input; it does not fall
    // back to a fresh state.
    auto noState = captureError([&] { m.prediction(features({{"x", FeatureValue(x)}})); });
    EXPECT_EQ(noState.errorCase(), ModelError::Case::invalidInput);
    EXPECT_THAT(noState.what(), HasSubstr("is stateful"));

    Model plain = Model::load(testsupport::writeCompiledModel(tmp.path(), addOne(ArrayDataType::float32)));
    // A model without states still makes a state, an empty one. It is used below as a state that
    // belongs to another model.
    State foreign = plain.makeState();
    EXPECT_TRUE(foreign.names().empty());
    // The input is valid here, so only the origin of the state can be the reason for the refusal.
    // The message names the model that was asked to predict.
    auto wrongState = captureError([&] { m.prediction(features({{"x", FeatureValue(x)}}), foreign); });
    EXPECT_THAT(wrongState.what(), HasSubstr("the state was not made by Accumulator.mlmodelc"));
}

TEST_F(ModelRuntimeTests, Float16StateWorksAsAKeyValueCacheWrittenInPlace) {
    // The module writes one row of "kv" in place and does not return it. The rows of earlier
    // predictions survive only if the write reaches the state's own float16 storage; a write to a
    // converted copy would be lost.
    TestModel cache{.name = "Cache",
                    .description = {.inputs = {array("x", ArrayDataType::float16, {1, 4}),
                                               array("position", ArrayDataType::int32, {1})},
                                    .outputs = {array("sum", ArrayDataType::float32, {1, 4})},
                                    .states = {array("kv", ArrayDataType::float16, {3, 4})}},
                    .torchScript = R"(
def forward(self, x: Tensor, position: Tensor, kv: Tensor) -> Dict[str, Tensor]:
    kv[int(position[0].item())] = x[0]
    return {"sum": kv.float().sum(0, keepdim=True)}
)"};
    Model m = Model::load(testsupport::writeCompiledModel(tmp.path(), cache));
    State state = m.makeState();
    DictionaryFeatureProvider out;
    for (int p = 0; p < 3; ++p) {
        // float32 given where float16 is described: converted on the way in.
        MultiArray x = filled({1, 4}, ArrayDataType::float32, {0.5 * (p + 1), 1, 2, 3});
        // The state is passed to each of the three predictions, and the position picks the row:
        // prediction p fills row p.
        out = m.prediction(features({{"x", FeatureValue(x)},
                                     {"position", FeatureValue(filled({1}, ArrayDataType::int32, {double(p)}))}}),
                           state);
    }
    // The rows are {0.5, 1, 2, 3}, {1, 1, 2, 3} and {1.5, 1, 2, 3}. Their column sums are 3, 3, 6
    // and 9, which need all three rows.
    EXPECT_EQ(out.multiArray("sum")->toFloatVector(), (std::vector<float>{3, 3, 6, 9}));
    EXPECT_EQ(state.array("kv").dataType(), ArrayDataType::float16);
    // Row 1 was written with p = 1, so its first value is 0.5 × 2 = 1.0.
    EXPECT_EQ(state.array("kv").value({1, 0}), 1.0);
}

TEST_F(ModelRuntimeTests, ScriptedJointReplaysTokensIntoInt32Backings) {
    MultiArray tokens = filled({4}, ArrayDataType::int32, {7, 1024, 3, 0});
    // The module does no real decoding: it takes the first encoder value as an index into the
    // "tokens" buffer and returns that entry, so a test can dictate the sequence of tokens.
    TestModel joint{.name = "JointDecision",
                    .description = {.inputs = {array("encoder_step", ArrayDataType::float32, {1, 8, 1}),
                                               array("decoder_step", ArrayDataType::float32, {1, 4, 1})},
                                    .outputs = {array("token_id", ArrayDataType::int32, {1, 1, 1}),
                                                array("token_prob", ArrayDataType::float32, {1, 1, 1})},
                                    .metadata = {{"kind", "joint"}}},
                    .torchScript = R"(
def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Dict[str, Tensor]:
    t = int(encoder_step[0, 0, 0].item())
    tok = self.tokens[t].reshape(1, 1, 1).int()
    return {"token_id": tok, "token_prob": torch.ones(1, 1, 1) * 0.5}
)",
                    .buffers = {{"tokens", tokens}}};
    Model m = Model::load(testsupport::writeCompiledModel(tmp.path(), joint));
    PredictionOptions options;
    // The backings are made once and reused by the four predictions, each of which overwrites the
    // result of the one before.
    options.outputBackings["token_id"] = MultiArray({1, 1, 1}, ArrayDataType::int32);
    options.outputBackings["token_prob"] = MultiArray({1, 1, 1}, ArrayDataType::float32);
    MultiArray encoder({1, 8, 1}, ArrayDataType::float32);
    MultiArray decoder({1, 4, 1}, ArrayDataType::float32);
    std::vector<int32_t> seen;
    for (int t = 0; t < 4; ++t) {
        // Only element 0 matters to the module, which reads encoder_step[0, 0, 0]. With t = 1 it
        // looks up the second token, 1024.
        encoder.setValue(0, t);
        m.prediction(features({{"encoder_step", FeatureValue(encoder)}, {"decoder_step", FeatureValue(decoder)}}),
                     options);
        // The returned provider is dropped and the token is read through the backing. The raw
        // pointer is typed int32, so the backing must have that type. It is read before the next
        // prediction replaces it.
        seen.push_back(options.outputBackings["token_id"].data<int32_t>()[0]);
    }
    EXPECT_EQ(seen, (std::vector<int32_t>{7, 1024, 3, 0}));
    EXPECT_EQ(options.outputBackings["token_prob"].value(0), 0.5);
}

TEST_F(ModelRuntimeTests, ConcurrentPredictionsOnOneModelAreIndependent) {
    Model stateless = Model::load(testsupport::writeCompiledModel(tmp.path(), addOne(ArrayDataType::float32)));
    Model stateful = Model::load(testsupport::writeCompiledModel(tmp.path(), accumulator()));
    // The threads only count mismatches, and the one check follows after the joins. The counter is
    // atomic because four threads may raise it at once.
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // The model is shared by the threads, but each one makes its own state, since a state
            // changes with each prediction.
            State state = stateful.makeState();
            MultiArray ones = filled({1, 4}, ArrayDataType::float32, {1, 1, 1, 1});
            for (int i = 0; i < 40; ++i) {
                // The values differ between threads and rounds, so an answer that went to the
                // wrong thread is noticed: thread 2 in round 5 sends 2005 and must get 2006.
                // Numbers of this size are exact in float32, so they can be compared with !=.
                const double v = t * 1000 + i;
                MultiArray x = filled({1, 3}, ArrayDataType::float32, {v, v, v});
                auto out = stateless.prediction(features({{"x", FeatureValue(x)}}));
                if (out.multiArray("y")->value(2) != v + 1) ++mismatches;
                auto acc = stateful.prediction(features({{"x", FeatureValue(ones)}}), state);
                // Each prediction adds a one to this thread's state, so round i must give i + 1. A
                // state touched by another thread would run ahead.
                if (acc.multiArray("y")->value(0) != i + 1) ++mismatches;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(ModelRuntimeTests, ValidatesInputsAgainstTheDescription) {
    // Covers the kinds of input side by side: a flexible array, a fixed array and two scalars,
    // which reach the module as tensors. "extra" is returned without being described.
    TestModel model{.name = "Pair",
                    .description = {.inputs = {array("audio", ArrayDataType::float32, {1, -1}),
                                               array("length", ArrayDataType::int32, {1}),
                                               FeatureDescription::scalar("gain", FeatureType::double_),
                                               FeatureDescription::scalar("offset", FeatureType::int64)},
                                    .outputs = {array("out", ArrayDataType::float32, {1, -1}),
                                                array("argmax", ArrayDataType::int32, {})}},
                    .torchScript = R"(
def forward(self, audio: Tensor, length: Tensor, gain: Tensor, offset: Tensor) -> Dict[str, Tensor]:
    n = int(length[0].item())
    y = audio[:, :n] * gain + offset.float()
    return {"out": y, "argmax": torch.argmax(y), "extra": length.long() * 2}
)"};
    Model m = Model::load(testsupport::writeCompiledModel(tmp.path(), model));
    MultiArray audio = filled({1, 5}, ArrayDataType::float32, {1, 5, 2, 8, 3});
    // An int32 input given as float64 is converted to the described type.
    MultiArray length = filled({1}, ArrayDataType::float64, {4});
    // A feature that the model does not describe is ignored, even a string, which is not turned
    // into a tensor.
    auto out = m.prediction(features({{"audio", FeatureValue(audio)},
                                      {"length", FeatureValue(length)},
                                      {"gain", FeatureValue(2.0)},
                                      {"offset", FeatureValue(int64_t{1})},
                                      {"unused", FeatureValue(std::string("ignored"))}}));
    // The length 4 cuts off the last sample, and the rest becomes 2 × value + 1: 1, 5, 2, 8 give
    // 3, 11, 5, 17.
    EXPECT_EQ(out.multiArray("out")->toFloatVector(), (std::vector<float>{3, 11, 5, 17}));
    // Torch's argmax yields int64, and the output is converted to the described int32. The largest
    // value, 17, is at index 3.
    EXPECT_EQ(out.multiArray("argmax")->dataType(), ArrayDataType::int32);
    EXPECT_EQ(out.multiArray("argmax")->value(0), 3.0);
    EXPECT_EQ(out.multiArray("extra")->dataType(), ArrayDataType::int32);  // undescribed int64 -> int32
    EXPECT_EQ(out.multiArray("extra")->value(0), 8.0);

    struct Case {
        std::map<std::string, FeatureValue> inputs;
        ModelError::Case errorCase;
        const char* message;
    };
    // Each case spoils one input and leaves the others valid, so the message can only be about
    // that one. The length stays float64 in them, which the prediction above has shown to be
    // accepted. The cases are a missing feature, a wrong fixed dimension, a wrong number of
    // dimensions, an integer where a double is described, and a wrong shape for "length".
    const std::vector<Case> cases = {
        {{{"length", FeatureValue(length)}, {"gain", FeatureValue(1.0)}, {"offset", FeatureValue(int64_t{0})}},
         ModelError::Case::invalidInput,
         "Invalid model input: missing input feature 'audio' (model Pair.mlmodelc)"},
        {{{"audio", FeatureValue(MultiArray({2, 5}, ArrayDataType::float32))},
          {"length", FeatureValue(length)},
          {"gain", FeatureValue(1.0)},
          {"offset", FeatureValue(int64_t{0})}},
         ModelError::Case::invalidInput,
         "input feature 'audio' has shape [2, 5], the model expects [1, -1]"},
        {{{"audio", FeatureValue(MultiArray({5}, ArrayDataType::float32))},
          {"length", FeatureValue(length)},
          {"gain", FeatureValue(1.0)},
          {"offset", FeatureValue(int64_t{0})}},
         ModelError::Case::invalidInput,
         "input feature 'audio' has shape [5], the model expects [1, -1]"},
        {{{"audio", FeatureValue(audio)},
          {"length", FeatureValue(length)},
          {"gain", FeatureValue(int64_t{1})},
          {"offset", FeatureValue(int64_t{0})}},
         ModelError::Case::invalidInput,
         "input feature 'gain' is a int64, the model expects a double"},
        {{{"audio", FeatureValue(audio)},
          {"length", FeatureValue(audio)},
          {"gain", FeatureValue(1.0)},
          {"offset", FeatureValue(int64_t{0})}},
         ModelError::Case::invalidInput,
         "input feature 'length' has shape [1, 5], the model expects [1]"},
    };
    for (const auto& c : cases) {
        auto error = captureError([&] { m.prediction(features(c.inputs)); });
        EXPECT_EQ(error.errorCase(), c.errorCase);
        EXPECT_THAT(error.what(), HasSubstr(c.message));
    }
}

TEST_F(ModelRuntimeTests, PredictionTallyCountsEachModelOnlyWhileRunning) {
    Model plain = Model::load(testsupport::writeCompiledModel(tmp.path(), addOne(ArrayDataType::float32)));
    Model stateful = Model::load(testsupport::writeCompiledModel(tmp.path(), accumulator()));
    State state = stateful.makeState();
    const auto plainInput = features({{"x", FeatureValue(MultiArray({1, 3}, ArrayDataType::float32))}});
    const auto statefulInput = features({{"x", FeatureValue(MultiArray({1, 4}, ArrayDataType::float32))}});
    // Five columns where the model describes three, so this input fails the check against the
    // description.
    const auto wrongInput = features({{"x", FeatureValue(MultiArray({1, 5}, ArrayDataType::float32))}});

    plain.prediction(plainInput);  // before the tally: not counted
    PredictionTally::start();
    for (int i = 0; i < 3; ++i) plain.prediction(plainInput);
    stateful.prediction(statefulInput, state);
    captureError([&] { plain.prediction(wrongInput); });        // a failed prediction took its time too
    // The join matters: it ends the other thread's prediction before the tally is stopped below.
    std::thread([&] { plain.prediction(plainInput); }).join();  // every thread's predictions count
    const auto totals = PredictionTally::stop();
    // The seconds of the first predictions can still be asked for after the tally has stopped.
    const double firstTwo = PredictionTally::firstSeconds(2);
    plain.prediction(plainInput);  // after: not counted

    // The totals are keyed by the name of the model folder, one entry for each of the two models.
    ASSERT_EQ(totals.size(), 2u);
    // Three in the loop, one that failed and one on the other thread make five. The predictions
    // before the start and after the stop are left out.
    EXPECT_EQ(totals.at("AddOne.mlmodelc").calls, 5);
    EXPECT_EQ(totals.at("Accumulator.mlmodelc").calls, 1);
    EXPECT_GT(totals.at("AddOne.mlmodelc").seconds, 0);
    EXPECT_GT(totals.at("AddOne.mlmodelc").threadCPUSeconds, 0);
    EXPECT_GT(firstTwo, 0);
    // Asking for more predictions than have finished is allowed and gives the sum over those there
    // are.
    EXPECT_LT(firstTwo, PredictionTally::firstSeconds(100));  // six finished: the rest add to it

    PredictionTally::start();  // a new tally starts from nothing
    EXPECT_TRUE(PredictionTally::stop().empty());
}

// Predictions that make and drop a few tensors of some megabytes each time, as a streaming
// encoder does with its caches, reuse that memory instead of faulting fresh pages in every time.
TEST_F(ModelRuntimeTests, DroppedTensorMemoryIsReusedByTheNextPrediction) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The skip also leaves the test, so the page counts below are not checked under a sanitizer.
    GTEST_SKIP() << "the sanitizers bring their own allocator";
#endif
    constexpr std::int64_t values = 512 * 1024;  // 2 MB of float32 per output
    // Each output holds 524288 floats, the number in "values", so a prediction returns three
    // tensors of 2 MB and drops them with its result.
    const TestModel caches{
        .name = "Caches",
        .description = {.inputs = {array("x", ArrayDataType::float32, {1})},
                        .outputs = {array("a", ArrayDataType::float32, {-1}), array("b", ArrayDataType::float32, {-1}),
                                    array("c", ArrayDataType::float32, {-1})}},
        .torchScript = R"(
def forward(self, x: Tensor) -> Dict[str, Tensor]:
    return {"a": x.repeat(524288), "b": x.repeat(524288) + 1.0, "c": x.repeat(524288) + 2.0}
)"};
    Model model = Model::load(testsupport::writeCompiledModel(tmp.path(), caches));
    const auto input = features({{"x", FeatureValue(filled({1}, ArrayDataType::float32, {2}))}});
    // Reads the minor page faults of the whole process so far. These are faults served without
    // disk access, the kind that fresh memory causes when it is first touched.
    const auto faults = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);  // the engine's worker threads fill the tensors too
        return usage.ru_minflt;
    };
    for (int i = 0; i < 8; ++i) model.prediction(input);  // the executor's first runs keep memory of their own
    const long before = faults();
    constexpr int rounds = 4;
    for (int i = 0; i < rounds; ++i) {
        // The output lives inside the loop body, so its tensors are released before the next round
        // asks for memory. Held any longer, they could not be reused.
        const auto output = model.prediction(input);
        // The last element is read, 2 + 2 = 4, to show that the tensor was filled to its end.
        EXPECT_EQ(output.multiArray("c")->floatValue(values - 1), 4.0f);
    }
    // Handed back to the kernel each time, every round faults the three tensors' pages in again.
    const long pages = values * 4 / 4096;
    EXPECT_LT(faults() - before, pages) << "over " << rounds << " rounds of 3 × " << pages << " pages";
}

TEST_F(ModelRuntimeTests, ModuleFailuresAndMissingOutputsAreReported) {
    // One module gives three kinds of failure, chosen by the length of x: three values break the
    // assertion, one value breaks the reshape, and two values pass both but return no "z".
    TestModel model{.name = "Faulty",
                    .description = {.inputs = {array("x", ArrayDataType::float32, {-1})},
                                    .outputs = {array("y", ArrayDataType::float32, {-1}),
                                                array("z", ArrayDataType::float32, {-1})}},
                    .torchScript = R"(
def forward(self, x: Tensor) -> Dict[str, Tensor]:
    assert x.size(0) <= 2, "too long"
    return {"y": x.reshape(2, -1)}
)"};
    Model m = Model::load(testsupport::writeCompiledModel(tmp.path(), model));
    auto raised = captureError([&] {
        m.prediction(features({{"x", FeatureValue(MultiArray({3}, ArrayDataType::float32))}}));
    });
    // An exception raised inside the script arrives as a ModelError that names the model and keeps
    // the script's own text.
    EXPECT_EQ(raised.errorCase(), ModelError::Case::predictionFailed);
    EXPECT_THAT(raised.what(), HasSubstr("Prediction failed: Faulty.mlmodelc: "));
    EXPECT_THAT(raised.what(), HasSubstr("too long"));
    // A single value passes the assertion but cannot be reshaped into two rows, so here a Torch
    // operator fails and not the script's assert.
    auto torchError = captureError([&] {
        m.prediction(features({{"x", FeatureValue(MultiArray({1}, ArrayDataType::float32))}}));
    });
    EXPECT_EQ(torchError.errorCase(), ModelError::Case::predictionFailed);
    auto missing = captureError([&] {
        m.prediction(features({{"x", FeatureValue(MultiArray({2}, ArrayDataType::float32))}}));
    });
    EXPECT_EQ(std::string(missing.what()), "Prediction failed: Faulty.mlmodelc returned no output 'z'");
}

TEST_F(ModelRuntimeTests, LoadErrorsNameWhatIsWrong) {
    const fs::path good = testsupport::writeCompiledModel(tmp.path() / "good", addOne(ArrayDataType::float32));
    // Gives each case a full copy of the good model to damage. The folder keeps its name, as the
    // copies differ only by their parent, which has to exist before the recursive copy.
    const auto copyOf = [&](const std::string& name) {
        fs::path target = tmp.path() / name / "AddOne.mlmodelc";
        fs::create_directories(target.parent_path());
        fs::copy(good, target, fs::copy_options::recursive);
        return target;
    };
    const fs::path noDescription = copyOf("a");
    fs::remove(noDescription / "coremldata.bin");
    const fs::path noModule = copyOf("b");
    fs::remove(noModule / "model.pt");
    const fs::path badJSON = copyOf("c");
    testsupport::writeFile(badJSON / "coremldata.bin", "{\"inputs\": [");
    const fs::path badModule = copyOf("d");
    testsupport::writeFile(badModule / "model.pt", "not a module");
    // The description gains an input that the module's forward does not take, so the two disagree
    // although each is well formed.
    const fs::path arity = copyOf("e");
    ModelDescription two = addOne(ArrayDataType::float32).description;
    two.inputs.push_back(array("extra", ArrayDataType::float32, {1}));
    testsupport::writeFile(arity / "coremldata.bin", two.jsonText());
    // A state is allocated before any input is known, so a flexible dimension would leave its size
    // open. The description has one state and no inputs, which matches the module's single
    // argument, so the argument count cannot be what is refused.
    const fs::path flexibleState = copyOf("f");
    testsupport::writeFile(flexibleState / "coremldata.bin",
                           R"({"inputs": [], "states": [{"name": "s", "shape": [1, -1]}]})");

    struct Case {
        fs::path path;
        std::string message;
    };
    // The texts are matched as parts of the message. The one for the broken module ends after the
    // colon, leaving open what the loader says about the file. The second case passes a file where
    // a model folder is expected.
    const std::vector<Case> cases = {
        {tmp.path() / "none.mlmodelc", "Model load failed: no model at " + (tmp.path() / "none.mlmodelc").string()},
        {good / "model.pt", "Model load failed: " + (good / "model.pt").string() + " is not a compiled model folder"},
        {noDescription, "Model load failed: missing coremldata.bin in " + noDescription.string()},
        {noModule, "Model load failed: missing model.pt in " + noModule.string()},
        {badJSON,
         "Model load failed: " + (badJSON / "coremldata.bin").string() + ": Invalid model description: not JSON"},
        {badModule, "Model load failed: cannot load " + (badModule / "model.pt").string() + ": "},
        {arity, "Model load failed: forward of " + (arity / "model.pt").string() +
                    " takes 1 arguments, the description declares 2 inputs and 0 states"},
        {flexibleState, "states need fixed shapes"},
    };
    for (const auto& c : cases) {
        auto error = captureError([&] { Model::load(c.path); });
        EXPECT_EQ(error.errorCase(), ModelError::Case::loadFailed);
        EXPECT_THAT(error.what(), HasSubstr(c.message));
    }
}

TEST_F(ModelRuntimeTests, KeepsAndLogsTheConfiguration) {
    std::vector<std::string> messages;
    // The model is made inside the block below and used after it, so it needs a place outside that
    // can start out empty.
    std::optional<Model> loaded;
    {
        // The recorder has to exist before the load, since the line about the compute units is
        // logged while the model loads.
        testsupport::LogRecorder log;
        loaded =
            Model::load(testsupport::writeCompiledModel(tmp.path(), addOne(ArrayDataType::float32)),
                        {.computeUnits = ComputeUnits::cpuAndNeuralEngine, .allowLowPrecisionAccumulationOnGPU = true});
        // The messages are copied out here because the recorder ends with the block.
        messages = log.messages("MLModel");
    }
    Model& m = *loaded;
    EXPECT_EQ(m.configuration().computeUnits, ComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(m.configuration().allowLowPrecisionAccumulationOnGPU);
    EXPECT_THAT(messages, ::testing::Contains("Loaded AddOne.mlmodelc with computeUnits: cpuAndNeuralEngine"));
    // The loaded description equals the one the model was written from, so nothing was lost on the
    // way through the model folder.
    EXPECT_EQ(m.modelDescription(), addOne(ArrayDataType::float32).description);
}

TEST_F(ModelRuntimeTests, CompilesAPackageIntoAPrivateTemporaryFolder) {
    TestModel stateful = accumulator();
    stateful.name = "qwen3_asr_decoder_stateful";
    stateful.description.metadata["kind"] = "decoder";
    const fs::path package = testsupport::writeModelPackage(tmp.path(), stateful);
    const fs::path compiled = Model::compileModel(package);
    EXPECT_EQ(compiled.filename(), "qwen3_asr_decoder_stateful.mlmodelc");
    // The compiled model lies two folders below the private temporary directory, hence three steps
    // up from the model itself.
    EXPECT_EQ(compiled.parent_path().parent_path().parent_path(), platform::privateTemporaryDirectory());
    // The folder that holds the model grants read, write and search to its owner and nothing to
    // group or others.
    EXPECT_EQ(fs::status(compiled.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    Model m = Model::load(compiled);
    EXPECT_EQ(m.modelDescription().metadata.at("kind"), "decoder");
    State state = m.makeState();
    MultiArray x = filled({1, 4}, ArrayDataType::float32, {1, 1, 1, 1});
    m.prediction(features({{"x", FeatureValue(x)}}), state);
    // This is the second prediction with the same state, so the sum of ones is 2. It shows that
    // the states survived compilation along with the metadata.
    EXPECT_EQ(m.prediction(features({{"x", FeatureValue(x)}}), state).multiArray("y")->value(3), 2.0);
    // The compiled model outlives the call that made it, so the test removes the folder around it
    // when done.
    fs::remove_all(compiled.parent_path());
}

TEST_F(ModelRuntimeTests, RefusesBrokenPackages) {
    const fs::path good = testsupport::writeModelPackage(tmp.path() / "good", addOne(ArrayDataType::float32));
    // Copies the good package under its own parent and replaces the manifest. An empty text keeps
    // the original manifest, which the first use needs, as it deletes that file afterwards.
    const auto withManifest = [&](const std::string& name, const std::string& manifest) {
        fs::path target = tmp.path() / name / "AddOne.mlpackage";
        fs::create_directories(target.parent_path());
        fs::copy(good, target, fs::copy_options::recursive);
        if (!manifest.empty()) testsupport::writeFile(target / "Manifest.json", manifest);
        return target;
    };
    // A valid description is spliced into the manifests whose fault lies in the module path, so
    // that the description cannot be the cause of the refusal.
    const std::string description = addOne(ArrayDataType::float32).description.jsonText();
    const fs::path noManifest = withManifest("a", "");
    fs::remove(noManifest / "Manifest.json");
    // Puts a real module where the path "../../outside.pt" leads from a package two folders down.
    // The file exists, so the refusal has to come from its location and not from a missing file.
    testsupport::writeFile(tmp.path() / "outside.pt", testsupport::readFile(good / "Data" / "model.pt"));
    struct Case {
        fs::path path;
        std::string message;
    };
    // Each manifest is wrong in one respect that its message names. The last one nests its
    // description 200 levels deep, well above the limit of 64.
    const std::vector<Case> cases = {
        {tmp.path() / "none.mlpackage", "no model package at"},
        {noManifest, "missing Manifest.json in"},
        {withManifest("b", "[1]"), "is not a JSON object"},
        {withManifest("c", R"({"format": "other", "version": 1, "module": "Data/model.pt"})"), "is not a version 1"},
        {withManifest("d",
                      R"({"format": "kavel-mlpackage", "version": 1, "module": "../../outside.pt", "description": )" +
                          description + "}"),
         "names a module outside the package"},
        {withManifest("e", R"({"format": "kavel-mlpackage", "version": 1, "module": "Data/model.pt"})"),
         "has no description"},
        {withManifest("f",
                      R"({"format": "kavel-mlpackage", "version": 1, "module": "Data/missing.pt", "description": )" +
                          description + "}"),
         "missing module"},
        {withManifest(
             "g",
             R"({"format": "kavel-mlpackage", "version": 1, "module": "Data/model.pt", "description": {"inputs": 3}})"),
         "Invalid model description: \"inputs\" is not a list"},
        // Wrong types are this model's error, never the JSON library's own.
        {withManifest("h", R"({"format": 5, "version": 1, "module": "Data/model.pt"})"), "is not a version 1"},
        {withManifest("i", R"({"format": "kavel-mlpackage", "version": "1", "module": "Data/model.pt"})"),
         "is not a version 1"},
        {withManifest("j", R"({"format": "kavel-mlpackage", "version": 1, "module": 7})"), "names no module"},
        {withManifest("k", R"({"format": "kavel-mlpackage", "version": 1, "module": "Data/model.pt", "description": )" +
                               std::string(200, '[') + std::string(200, ']') + "}"),
         "nests deeper than 64 levels"},
    };
    for (const auto& c : cases) {
        auto error = captureError([&] { Model::compileModel(c.path); });
        EXPECT_EQ(error.errorCase(), ModelError::Case::compilationFailed);
        // The prefix is checked apart from the detail, so that a fault in the description, too, is
        // reported as a compilation failure.
        EXPECT_THAT(error.what(), HasSubstr("Model compilation failed: "));
        EXPECT_THAT(error.what(), HasSubstr(c.message));
    }
}

TEST_F(ModelRuntimeTests, RepositoryLayoutWritesModelsPackagesAndFiles) {
    testsupport::RepositoryLayout repo;
    // The add calls only collect what is wanted and can be chained; write puts it on disk. The
    // second argument of addPackage is the folder that the package goes into.
    repo.addModel(addOne(ArrayDataType::float32))
        .addPackage(accumulator(), "variant")
        .addFile("vocab.json", R"({"a": 0})")
        .addFile("config/settings.json", "{}");
    const fs::path root = repo.write(tmp.path() / "repo");
    // The whole sorted list is compared, so an extra file would fail as well. A package keeps its
    // description in the manifest, which is why only the compiled model has a coremldata.bin.
    EXPECT_EQ(testsupport::RepositoryLayout::relativeFilePaths(root),
              (std::vector<std::string>{"AddOne.mlmodelc/coremldata.bin", "AddOne.mlmodelc/model.pt",
                                        "config/settings.json", "variant/Accumulator.mlpackage/Data/model.pt",
                                        "variant/Accumulator.mlpackage/Manifest.json", "vocab.json"}));
    EXPECT_EQ(testsupport::readFile(root / "vocab.json"), R"({"a": 0})");
    Model m = Model::load(root / "AddOne.mlmodelc");
    // The input is made without values and counts as zeros, so adding one gives 1.
    EXPECT_EQ(m.prediction(features({{"x", FeatureValue(MultiArray({1, 3}, ArrayDataType::float32))}}))
                  .multiArray("y")
                  ->value(0),
              1.0);
    // Compiling and loading the package shows that the layout writes packages the runtime accepts,
    // not just files with the right names.
    const fs::path compiled = Model::compileModel(root / "variant" / "Accumulator.mlpackage");
    EXPECT_NO_THROW(Model::load(compiled));
    fs::remove_all(compiled.parent_path());
}

TEST_F(ModelRuntimeTests, AuthoringErrorsNameTheTestModel) {
    // The script uses a name that is not defined, which TorchScript finds when it compiles the
    // source, before any prediction.
    TestModel broken{
        .name = "Broken",
        .description = {.inputs = {array("x", ArrayDataType::float32, {1})}},
        .torchScript = "def forward(self, x: Tensor) -> Dict[str, Tensor]:\n    return {\"y\": undefined_name}\n"};
    try {
        // The error has to come from writing the model and not from a later load. Its text names
        // both the test model and the undefined name, so the author of a test can find the
        // mistake.
        testsupport::writeCompiledModel(tmp.path(), broken);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr("test model Broken: "));
        EXPECT_THAT(e.what(), HasSubstr("undefined_name"));
    }
}
