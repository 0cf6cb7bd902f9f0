/*
 * Checks how a model description is written as JSON and read back, how malformed text is refused,
 * and how typed feature values are kept in a dictionary provider and looked up by name. The
 * description tests pass text to ModelDescription::fromJSONText and compare either the parsed
 * value or the message of the ModelError it throws. The provider tests fill a
 * DictionaryFeatureProvider and read it back, with sharesStorageWith telling a shared array from a
 * copied one.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Platform/ML/DictionaryFeatureProvider.h"
#include "Platform/ML/ModelDescription.h"
#include "Platform/ML/ModelError.h"

using namespace platform::ml;

// The description mixes a flexible dimension (-1), a scalar input, a state and metadata, so that a
// part lost by either jsonText or fromJSONText breaks the equality.
TEST(ModelDescriptionTests, JSONRoundTripsAndDefaultsApply) {
    ModelDescription d{.inputs = {FeatureDescription::multiArray("audio", ArrayDataType::float16, {1, -1}),
                                  FeatureDescription::scalar("n", FeatureType::int64)},
                       .outputs = {FeatureDescription::multiArray("logits", ArrayDataType::float32, {1, 8})},
                       .states = {FeatureDescription::multiArray("kv", ArrayDataType::float16, {2, 4})},
                       .metadata = {{"author", "kavel"}}};
    EXPECT_EQ(ModelDescription::fromJSONText(d.jsonText()), d);
    // Only the name of x is given, so the kind falls back to multi-array, the data type to float32
    // and the shape to an empty list. The metadata number 2 is kept as the text "2".
    auto parsed = ModelDescription::fromJSONText(R"({"inputs": [{"name": "x"}], "metadata": {"v": 2}})");
    ASSERT_EQ(parsed.inputs.size(), 1u);
    EXPECT_EQ(parsed.inputs[0], FeatureDescription::multiArray("x", ArrayDataType::float32, {}));
    EXPECT_EQ(parsed.metadata.at("v"), "2");
    EXPECT_TRUE(parsed.outputs.empty());
    EXPECT_EQ(d.inputDescriptionsByName().at("n").type, FeatureType::int64);
    EXPECT_EQ(d.state("kv")->shape, (std::vector<int64_t>{2, 4}));
    // An unknown name gives a null pointer rather than an error, so callers have to check before
    // they dereference.
    EXPECT_EQ(d.output("missing"), nullptr);
}

TEST(ModelDescriptionTests, RejectsMalformedDescriptionsNamingTheFault) {
    struct Case {
        const char* json;
        const char* message;
    };
    // Whole messages are compared, so a change of wording in the parser has to be made here too.
    // The dimension -2 is refused although -1 is a valid flexible size.
    for (const Case& c :
         {Case{"nope", "not JSON"}, Case{"[]", "not a JSON object"}, Case{"{}", "no \"inputs\" list"},
          Case{R"({"inputs": [{"shape": [1]}]})", "an entry of \"inputs\" has no name"},
          Case{R"({"inputs": [{"name": "x", "dataType": "bfloat16"}]})",
               "feature 'x' has an unknown data type \"bfloat16\""},
          Case{R"({"inputs": [{"name": "x", "type": "image"}]})", "feature 'x' has an unknown type \"image\""},
          Case{R"({"inputs": [{"name": "x", "shape": [1, -2]}]})", "feature 'x' has an invalid dimension -2"},
          Case{R"({"inputs": [{"name": "x"}], "states": [{"name": "x", "shape": [1]}]})",
               "duplicate input or state name 'x'"},
          Case{R"({"inputs": [], "states": [{"name": "s", "type": "int64"}]})", "state 's' is not a multi-array"},
          Case{R"({"inputs": [], "metadata": []})", "\"metadata\" is not an object"},
          // A dimension above the signed 64-bit range would wrap to a flexible -1.
          Case{R"({"inputs": [{"name": "x", "shape": [18446744073709551615]}]})",
               "feature 'x' has an invalid dimension 18446744073709551615"},
          Case{R"({"inputs": [{"name": "x", "shape": [9223372036854775808]}]})",
               "feature 'x' has an invalid dimension 9223372036854775808"}}) {
        try {
            ModelDescription::fromJSONText(c.json);
            // Reached only when the text was accepted. The failure is recorded without leaving the
            // loop, so the remaining cases still run.
            ADD_FAILURE() << c.json;
        } catch (const ModelError& e) {
            EXPECT_EQ(e.errorCase(), ModelError::Case::loadFailed);
            EXPECT_EQ(std::string(e.what()), std::string("Invalid model description: ") + c.message) << c.json;
        }
    }
}

TEST(ModelDescriptionTests, HostileDescriptionsFailWithShortMessages) {
    // Two million levels of nesting: refused before parsing, nothing recurses per level.
    const std::string deep =
        R"({"inputs": [{"name": "x", "type": )" + std::string(1000000, '[') + std::string(1000000, ']') + "}]}";
    try {
        ModelDescription::fromJSONText(deep);
        ADD_FAILURE();
    } catch (const ModelError& e) {
        EXPECT_STREQ(e.what(), "Invalid model description: nested deeper than 64 levels");
    }
    // A long or nested offending value is shown as a short preview.
    const std::string longName(100000, 'q');
    for (const std::string& json :
         {R"({"inputs": [{"name": "x", "type": ")" + longName + R"("}]})",
          std::string(R"({"inputs": [{"name": "x", "dataType": {"a": [[[1]]], "b": 2}}]})")}) {
        try {
            ModelDescription::fromJSONText(json);
            ADD_FAILURE();
        } catch (const ModelError& e) {
            // The bound leaves room for the prefix, the feature name and a short preview, but not
            // for the 100000 characters of the long type name.
            EXPECT_LT(std::string(e.what()).size(), 150u) << e.what();
        }
    }
}

TEST(FeatureValueTests, ValuesAndProviderLookups) {
    MultiArray a({2}, ArrayDataType::float32);
    DictionaryFeatureProvider p({{"a", FeatureValue(a)},
                                 {"n", FeatureValue(int64_t{5})},
                                 {"d", FeatureValue(0.25)},
                                 {"s", FeatureValue(std::string("hi"))}});
    // The names come back sorted, not in the order a, n, d, s in which they were given.
    EXPECT_EQ(p.featureNames(), (std::vector<std::string>{"a", "d", "n", "s"}));
    EXPECT_TRUE(p.multiArray("a")->sharesStorageWith(a));
    // The entry exists but holds an integer, so the array lookup gives null.
    EXPECT_EQ(p.multiArray("n"), nullptr);
    EXPECT_EQ(p.featureValue("n")->int64Value(), 5);
    // Scalars are not converted on reading: the integer 5 read as a double gives 0.0, not 5.0.
    EXPECT_EQ(p.featureValue("n")->doubleValue(), 0.0);
    EXPECT_EQ(p.featureValue("d")->doubleValue(), 0.25);
    EXPECT_EQ(p.featureValue("s")->stringValue(), "hi");
    EXPECT_EQ(p.featureValue("s")->type(), FeatureType::string);
    EXPECT_FALSE(p.featureValue("missing"));
    EXPECT_EQ(FeatureValue().type(), FeatureType::invalid);
}

// An array already under the name is pointed at the new one in place (the entry stays, the
// handle shares the new storage and takes its shape); anything else becomes a new entry.
TEST(FeatureValueTests, SettingAnArrayInPlace) {
    MultiArray first({2}, ArrayDataType::float32), second({3, 1}, ArrayDataType::int32);
    DictionaryFeatureProvider p({{"a", FeatureValue(first)}, {"n", FeatureValue(int64_t{5})}});
    // The address is kept across the call to show that the entry is changed in place; holders of
    // this pointer then see the new storage, shape and type.
    const MultiArray* entry = p.multiArray("a");
    p.setMultiArray("a", second);
    EXPECT_EQ(p.multiArray("a"), entry);
    EXPECT_TRUE(entry->sharesStorageWith(second));
    EXPECT_EQ(entry->shape(), (std::vector<int64_t>{3, 1}));
    EXPECT_EQ(entry->dataType(), ArrayDataType::int32);
    // The entry "n" holds an integer, so it is replaced by an array, while "new" is inserted. The
    // name list at the end shows that "n" was not added twice.
    p.setMultiArray("n", first);
    p.setMultiArray("new", first);
    EXPECT_TRUE(p.multiArray("n")->sharesStorageWith(first));
    EXPECT_TRUE(p.multiArray("new")->sharesStorageWith(first));
    EXPECT_EQ(p.featureNames(), (std::vector<std::string>{"a", "n", "new"}));
}
