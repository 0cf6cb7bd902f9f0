/*
 * Pins the tuning constants of vocabulary boosting and the choice of rescorer settings by
 * vocabulary size. Changing a constant means changing its row here as well, which makes a shift in
 * tuning deliberate.
 */
#include "BrenvoAudio/ASR/CustomVocabulary/ContextBiasingConstants.h"

#include <gtest/gtest.h>

namespace brenvo {
namespace {

using C = ContextBiasingConstants;

TEST(ContextBiasingConstantsTest, TableOfValues) {
    EXPECT_EQ(C::wildcardTokenId, -1);
    EXPECT_EQ(C::defaultBlankId, 1024);
    EXPECT_EQ(C::defaultMinSpotterScore, -15.0f);
    EXPECT_EQ(C::defaultMinVocabCtcScore, -12.0f);
    EXPECT_EQ(C::ctcTemperature, 1.0f);
    EXPECT_EQ(C::blankBias, 0.0f);
    EXPECT_EQ(C::minSimilarityFloor, 0.5f);
    EXPECT_EQ(C::defaultCbw, 3.0f);
    EXPECT_EQ(C::defaultAlpha, 0.5f);
    EXPECT_EQ(C::lengthRatioThreshold, 0.75f);
    EXPECT_EQ(C::defaultMarginSeconds, 0.5);
    EXPECT_EQ(C::largeVocabThreshold, 10);
    EXPECT_EQ(C::baselineTokenCountForThreshold, 3);
    EXPECT_EQ(C::thresholdRelaxationPerToken, 1.0f);
    EXPECT_EQ(C::defaultReferenceTokenCount, 3);
    EXPECT_TRUE(C::defaultUseAdaptiveThresholds);
    EXPECT_EQ(C::shortWordMaxLength, 4);
    EXPECT_FALSE(C::useBkTree);
    EXPECT_EQ(C::bkTreeMaxDistance, 3);
    // The nearest 32-bit floats of the decimals, exactly.
    EXPECT_EQ(static_cast<double>(C::defaultMinSimilarity), 0.519999980926513671875);
    // Widening a float to double loses nothing, so these comparisons see the exact stored value. A
    // constant declared as a double 0.54 would fail here.
    EXPECT_EQ(static_cast<double>(C::defaultMinCombinedConfidence), 0.540000021457672119140625);
    EXPECT_EQ(static_cast<double>(C::shortWordSimilarity), 0.800000011920928955078125);
    EXPECT_EQ(static_cast<double>(C::stopwordSpanSimilarity), 0.85000002384185791015625);
}

TEST(ContextBiasingConstantsTest, SizeConfigurationSwitchesAboveTenTerms) {
    struct Case {
        int64_t size;
        C::VocabSizeConfig expected;
    };
    // 10 is the last size with the small settings and 11 the first with the large ones. Zero and
    // negative sizes count as small.
    const Case cases[] = {
        {-1, {0.5f, 3.0f}}, {0, {0.5f, 3.0f}}, {10, {0.5f, 3.0f}}, {11, {0.6f, 2.5f}}, {5000, {0.6f, 2.5f}}};
    for (const Case& c : cases) EXPECT_EQ(C::rescorerConfig(c.size), c.expected) << c.size;
}

}  // namespace
}  // namespace brenvo
