/*
 * Keeps the streaming memory between model runs: a FIFO of recent frames and a speaker cache of
 * older ones, each with embeddings and predictions. An update takes the chunk's core frames into
 * the FIFO; when that grows past its limit, its oldest frames move to the cache, feeding a mean
 * silence embedding on the way. A cache grown past its limit is compressed to the frames that
 * represent each speaker best, with silence between speakers. The steps share one state object,
 * and their order matters because later ones read what earlier ones wrote.
 */
#include "BrenvoAudio/Diarizer/Sortformer/SortformerStateUpdater.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

#include "BrenvoAudio/Diarizer/Sortformer/SortformerError.h"

namespace brenvo {

namespace {

// Marks a frame that must not be picked for a speaker; its opposite marks silence placeholders
// that outrank every finite score.
constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();
constexpr float positiveInfinity = std::numeric_limits<float>::infinity();

std::string shortfall(const char* what, int64_t required, std::size_t available) {
    return std::string(what) + std::to_string(required) + " > " + std::to_string(available);
}

/// Adds `bonus` to the `count` best finite scores of one speaker (frames 0 … frames − 1 of
/// column `speaker`); among equal scores the earlier frame wins.
void boostBest(std::vector<float>& scores, int64_t frames, int64_t speakers, int64_t speaker, int64_t count,
               float bonus, std::vector<int64_t>& order) {
    // The caller passes the same buffer for each speaker to save allocations, so leftovers of the
    // previous one must go first.
    order.clear();
    // Frames already ruled out hold negative infinity and are skipped, so `take` counts usable
    // frames only and may be smaller than `count`.
    for (int64_t f = 0; f < frames; ++f)
        if (std::isfinite(scores[static_cast<std::size_t>(f * speakers + speaker)])) order.push_back(f);
    const auto take = static_cast<std::ptrdiff_t>(std::min<int64_t>(count, static_cast<int64_t>(order.size())));
    auto score = [&](int64_t f) { return scores[static_cast<std::size_t>(f * speakers + speaker)]; };
    std::partial_sort(order.begin(), order.begin() + take, order.end(),
                      [&](int64_t a, int64_t b) { return score(a) > score(b) || (score(a) == score(b) && a < b); });
    // Scores change only after the sort, because the comparison reads them while sorting.
    for (std::ptrdiff_t i = 0; i < take; ++i) scores[static_cast<std::size_t>(order[i] * speakers + speaker)] += bonus;
}

}  // namespace

SortformerStateUpdater::SortformerStateUpdater(const SortformerConfig& config)
    : logger_("SortformerStateUpdater"), config_(config) {}

std::vector<float> SortformerStateUpdater::applySigmoid(std::span<const float> values) {
    std::vector<float> result(values.size());
    std::transform(values.begin(), values.end(), result.begin(), [](float x) { return 1.0f / (1.0f + std::exp(-x)); });
    return result;
}

// The predictions are laid out as cache, FIFO, left context, core, right context. With 188 cache
// and 40 FIFO frames, left context 1, core 6 and right context 7, the core starts at frame 229 and
// 4 × 242 = 968 values are needed. Only the core enters the memory; context frames are used for
// their position or returned as tentative.
StreamingUpdateResult SortformerStateUpdater::streamingUpdate(SortformerStreamingState& state,
                                                              std::span<const float> chunk,
                                                              std::span<const float> preds, int64_t leftContext,
                                                              int64_t rightContext) const {
    constexpr int64_t n = SortformerConfig::numSpeakers;
    constexpr int64_t d = SortformerConfig::preEncoderDims;
    // Both lengths are read before the state changes, since they describe the memory the model saw
    // when it made `preds`.
    const int64_t s = state.spkcacheLength;
    const int64_t q = state.fifoLength;

    // Every check comes first, so a refused chunk leaves the memory untouched.
    if (q > 0 && static_cast<int64_t>(preds.size()) < n * (s + q))
        throw SortformerError::insufficientPredsLength(
            shortfall("Not enough predictions for FIFO in streaming update: ", n * (s + q), preds.size()));
    // Integer division drops an incomplete last frame.
    const int64_t m = static_cast<int64_t>(chunk.size()) / d;
    const int64_t core = m - leftContext - rightContext;
    if (leftContext < 0 || rightContext < 0 || core < 0)
        throw SortformerError::insufficientChunkLength(
            shortfall("Not enough chunk embeddings for streaming update: ",
                      (std::max<int64_t>(leftContext, 0) + std::max<int64_t>(rightContext, 0)) * d, chunk.size()));
    const int64_t b = s + q + leftContext;
    if (static_cast<int64_t>(preds.size()) < n * (b + core))
        throw SortformerError::insufficientPredsLength(
            shortfall("Not enough predictions for chunk in streaming update: ", n * (b + core), preds.size()));
    if (static_cast<int64_t>(preds.size()) < n * (b + core + rightContext))
        throw SortformerError::insufficientPredsLength(shortfall(
            "Not enough predictions for tentative predictions in streaming update: ", n * (b + core + rightContext),
            preds.size()));

    // The model has just predicted the FIFO frames again with newer audio, so these values replace
    // the stored ones. This has to come before the core's predictions are appended below.
    if (q > 0) state.fifoPreds = std::vector<float>(preds.begin() + n * s, preds.begin() + n * (s + q));

    StreamingUpdateResult result;
    result.numSpeakers = n;
    result.confirmed.assign(preds.begin() + n * b, preds.begin() + n * (b + core));
    result.tentative.assign(preds.begin() + n * (b + core), preds.begin() + n * (b + core + rightContext));

    // The context frames stay out of the FIFO, so frames shared by overlapping chunks are not
    // stored twice.
    state.fifo.insert(state.fifo.end(), chunk.begin() + leftContext * d, chunk.begin() + (leftContext + core) * d);
    state.fifoLength += core;
    // With an empty FIFO the refresh above is skipped, so there may be no vector to append to yet.
    if (!state.fifoPreds) state.fifoPreds.emplace();
    state.fifoPreds->insert(state.fifoPreds->end(), result.confirmed.begin(), result.confirmed.end());

    // `s` is passed on because the first `s` frames of `preds` belong to the cache as it was
    // before this update.
    if (state.fifoLength > config_.fifoLen) moveFifoToCache(state, preds, s);
    return result;
}

void SortformerStateUpdater::moveFifoToCache(SortformerStreamingState& state, std::span<const float> preds,
                                             int64_t cacheFramesBefore) const {
    constexpr int64_t n = SortformerConfig::numSpeakers;
    constexpr int64_t d = SortformerConfig::preEncoderDims;
    const int64_t fifoFrames = state.fifoLength;
    // Moves at least the excess, so the FIFO fits again, and at most what it holds. With a limit
    // of 40, an update period of 30 and 46 frames, k = min(46, max(30, 6)) = 30 and 16 frames
    // stay.
    const int64_t k = std::min(fifoFrames, std::max(config_.spkcacheUpdatePeriod, fifoFrames - config_.fifoLen));

    std::vector<float>& fifoPreds = *state.fifoPreds;
    const auto embeddingEnd = state.fifo.begin() + k * d;
    const auto predsEnd = fifoPreds.begin() + std::min<int64_t>(k * n, static_cast<int64_t>(fifoPreds.size()));
    // Both spans point into the state's vectors and go stale at the erase below, so everything
    // that reads them comes first.
    std::span<const float> movedEmbeddings(state.fifo.data(), static_cast<std::size_t>(k * d));
    std::span<const float> movedPreds(fifoPreds.data(), static_cast<std::size_t>(predsEnd - fifoPreds.begin()));

    // Comes before the compression, which fills silent slots with the mean updated here.
    updateSilenceProfile(state, movedEmbeddings, movedPreds, k);

    state.spkcache.insert(state.spkcache.end(), movedEmbeddings.begin(), movedEmbeddings.end());
    state.spkcacheLength += k;
    // Predictions are kept for the cache only from its first overflow on, as nothing ranks its
    // frames before that.
    if (state.spkcachePreds) {
        state.spkcachePreds->insert(state.spkcachePreds->end(), movedPreds.begin(), movedPreds.end());
    } else if (state.spkcacheLength > config_.spkcacheLen) {
        // The cache overflows for the first time: its older frames take the model's predictions of
        // this chunk, the moved frames their FIFO predictions.
        std::vector<float> cachePreds;
        if (cacheFramesBefore >= 1) cachePreds.assign(preds.begin(), preds.begin() + n * cacheFramesBefore);
        cachePreds.insert(cachePreds.end(), movedPreds.begin(), movedPreds.end());
        state.spkcachePreds = std::move(cachePreds);
    }

    // Embeddings, predictions and the length shrink by the same frames, so index 0 stays the
    // oldest frame in each.
    state.fifo.erase(state.fifo.begin(), embeddingEnd);
    fifoPreds.erase(fifoPreds.begin(), predsEnd);
    state.fifoLength -= k;

    if (state.spkcacheLength > config_.spkcacheLen) compressSpkcache(state);
}

// Folds each silent frame into a running mean without storing the frames: with a mean of 2 over 3
// frames, a new value of 6 gives (2 × 3 + 6) / 4 = 3.
void SortformerStateUpdater::updateSilenceProfile(SortformerStreamingState& state, std::span<const float> embeddings,
                                                  std::span<const float> preds, int64_t frames) const {
    constexpr int64_t n = SortformerConfig::numSpeakers;
    constexpr int64_t d = SortformerConfig::preEncoderDims;
    for (int64_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (int64_t sp = 0; sp < n; ++sp) {
            // Missing predictions add nothing, so a frame without any has a sum of 0.
            const auto index = static_cast<std::size_t>(f * n + sp);
            if (index < preds.size()) sum += preds[index];
        }
        // Written as a negated comparison so that a NaN sum also skips the frame and cannot spoil
        // the mean.
        if (!(config_.silenceThreshold > sum)) continue;
        const auto count = static_cast<float>(state.silenceFrameCount);
        const int64_t available = std::clamp<int64_t>(static_cast<int64_t>(embeddings.size()) - f * d, 0, d);
        const int64_t components =
            std::min<int64_t>(available, static_cast<int64_t>(state.meanSilenceEmbedding.size()));
        for (int64_t c = 0; c < components; ++c) {
            float& mean = state.meanSilenceEmbedding[static_cast<std::size_t>(c)];
            mean = (mean * count + embeddings[static_cast<std::size_t>(f * d + c)]) / (count + 1.0f);
        }
        state.silenceFrameCount += 1;
    }
}

// Picks exactly `spkcacheLen` slots from a longer cache in four steps: score each frame for each
// speaker, rule out poor ones, boost each speaker's best, then take the top entries over all
// speakers. The result is grouped by speaker, not by time alone.
void SortformerStateUpdater::compressSpkcache(SortformerStreamingState& state) const {
    constexpr int64_t n = SortformerConfig::numSpeakers;
    constexpr int64_t d = SortformerConfig::preEncoderDims;
    const int64_t l = state.spkcacheLength;
    const int64_t p = config_.spkcacheLen;
    if (l <= p || !state.spkcachePreds) return;
    // A reference into the state that `pred` reads up to the last copy, so the stored predictions
    // may be replaced only at the end.
    const std::vector<float>& preds = *state.spkcachePreds;

    // Each speaker's even share of the cache less its silence slots. With 188 slots, 4 speakers
    // and 3 silence frames it is 47 − 3 = 44; a rate of 0.75 then gives 33 frames, and the casts
    // drop fractions.
    const int64_t quota = p / n - config_.spkcacheSilFramesPerSpk;
    const auto strong = static_cast<int64_t>(config_.strongBoostRate * static_cast<float>(quota));
    const auto weak = static_cast<int64_t>(config_.weakBoostRate * static_cast<float>(quota));
    const auto minPos = static_cast<int64_t>(config_.minPosScoresRate * static_cast<float>(quota));

    // Scores, frame-major like the predictions: the speaker's own log-probability plus the
    // log-probabilities that every other speaker is silent, each bounded below by the threshold.
    const float t = config_.predScoreThreshold;
    const float log2 = std::log(2.0f);
    auto pred = [&](int64_t f, int64_t sp) {
        const auto index = static_cast<std::size_t>(f * n + sp);
        return index < preds.size() ? preds[index] : 0.0f;
    };
    std::vector<float> scores(static_cast<std::size_t>(l * n));
    std::vector<float> silentLog(static_cast<std::size_t>(n));
    for (int64_t f = 0; f < l; ++f) {
        float silentSum = 0.0f;
        for (int64_t sp = 0; sp < n; ++sp) {
            // The upper bound keeps the logarithm's argument from falling below the threshold, so
            // with a positive threshold a prediction of 1 does not give minus infinity.
            silentLog[static_cast<std::size_t>(sp)] = std::log(1.0f - std::min(std::max(pred(f, sp), 0.0f), 1.0f - t));
            silentSum += silentLog[static_cast<std::size_t>(sp)];
        }
        // The sum covers all speakers, so the speaker's own silent term is taken out again. Alone
        // at 0.9 with the others at 0, the score is log(2 × 0.9) ≈ 0.59; with a second speaker
        // also at 0.9 it is log(2 × 0.9 × 0.1) ≈ −1.71, so overlapped speech ranks low.
        for (int64_t sp = 0; sp < n; ++sp)
            scores[static_cast<std::size_t>(f * n + sp)] =
                std::log(std::max(pred(f, sp), t)) - silentLog[static_cast<std::size_t>(sp)] + log2 + silentSum;
    }

    // Frames where a speaker is not clearly talking do not represent it; once it has enough
    // positive frames, its doubtful ones go too.
    std::vector<int64_t> positives(static_cast<std::size_t>(n), 0);
    // Counted in a pass of its own, because the next loop needs the totals before it overwrites
    // any score.
    for (int64_t f = 0; f < l; ++f)
        for (int64_t sp = 0; sp < n; ++sp)
            if (pred(f, sp) > 0.5f && scores[static_cast<std::size_t>(f * n + sp)] > 0.0f)
                ++positives[static_cast<std::size_t>(sp)];
    for (int64_t f = 0; f < l; ++f)
        for (int64_t sp = 0; sp < n; ++sp) {
            float& score = scores[static_cast<std::size_t>(f * n + sp)];
            if (pred(f, sp) <= 0.5f)
                score = negativeInfinity;
            else if (score <= 0.0f && positives[static_cast<std::size_t>(sp)] >= minPos)
                score = negativeInfinity;
        }

    // Frames from index `p` on were appended last, so they are the newest. Ruled-out scores stay
    // at negative infinity whatever is added.
    for (int64_t f = p; f < l; ++f)
        for (int64_t sp = 0; sp < n; ++sp) scores[static_cast<std::size_t>(f * n + sp)] += config_.scoresBoostLatest;

    std::vector<int64_t> order;
    if (n > 0 && l > 0) {
        // Boosting per speaker helps one with modest scores compete for the shared slots. The
        // second round ranks the boosted scores, so a frame chosen in both gains 2.0794416.
        if (strong > 0)
            for (int64_t sp = 0; sp < n; ++sp) boostBest(scores, l, n, sp, std::min(l, strong), 1.3862944f, order);
        if (weak > 0)
            for (int64_t sp = 0; sp < n; ++sp) boostBest(scores, l, n, sp, std::min(l, weak), 0.6931472f, order);
    }

    // Speaker-major scores with silence placeholders after each speaker's frames.
    const int64_t sil = std::max<int64_t>(config_.spkcacheSilFramesPerSpk, 0);
    const int64_t scored = l + sil;
    std::vector<float> flat(static_cast<std::size_t>(n * scored));
    for (int64_t sp = 0; sp < n; ++sp) {
        for (int64_t f = 0; f < l; ++f)
            flat[static_cast<std::size_t>(sp * scored + f)] = scores[static_cast<std::size_t>(f * n + sp)];
        // Infinite scores put the placeholders ahead of all real frames in the selection, which
        // reserves silence slots for each speaker.
        for (int64_t f = l; f < scored; ++f) flat[static_cast<std::size_t>(sp * scored + f)] = positiveInfinity;
    }
    // An entry encodes speaker and frame as speaker × scored + frame: with scored = 203, entry 413
    // is speaker 2, frame 7.
    std::vector<int64_t> pairs(flat.size());
    std::iota(pairs.begin(), pairs.end(), 0);
    const auto take = static_cast<std::ptrdiff_t>(std::min<int64_t>(p, static_cast<int64_t>(pairs.size())));
    std::partial_sort(pairs.begin(), pairs.begin() + take, pairs.end(), [&](int64_t a, int64_t b) {
        const float sa = flat[static_cast<std::size_t>(a)];
        const float sb = flat[static_cast<std::size_t>(b)];
        return sa > sb || (sa == sb && a < b);
    });
    // Slots start out as unused, and stay so when too few entries have a usable score.
    std::vector<int64_t> selected(static_cast<std::size_t>(p), SortformerConfig::maxIndex);
    for (std::ptrdiff_t i = 0; i < take; ++i)
        if (flat[static_cast<std::size_t>(pairs[static_cast<std::size_t>(i)])] != negativeInfinity)
            selected[static_cast<std::size_t>(i)] = pairs[static_cast<std::size_t>(i)];
    // Ascending entries put each speaker's frames together in time order, followed by that
    // speaker's silence placeholders.
    std::sort(selected.begin(), selected.end());

    std::vector<float> cache(static_cast<std::size_t>(p * d));
    std::vector<float> cachePreds(static_cast<std::size_t>(p * n), 0.0f);
    for (int64_t j = 0; j < p; ++j) {
        const int64_t entry = selected[static_cast<std::size_t>(j)];
        // The remainder drops the speaker. A frame picked for two speakers, such as entries 210
        // and 413 with scored = 203, therefore fills two slots.
        const int64_t frame = entry == SortformerConfig::maxIndex ? -1 : entry % scored;
        float* target = cache.data() + j * d;
        // Unused slots and placeholders both get the mean silence embedding, padded with zeros if
        // it is short, and keep predictions of 0.
        if (frame < 0 || frame >= l) {
            const auto& silence = state.meanSilenceEmbedding;
            std::fill_n(target, d, 0.0f);
            std::copy_n(silence.begin(), std::min<std::size_t>(silence.size(), static_cast<std::size_t>(d)), target);
            continue;
        }
        std::copy_n(state.spkcache.begin() + frame * d, d, target);
        for (int64_t sp = 0; sp < n; ++sp) cachePreds[static_cast<std::size_t>(j * n + sp)] = pred(frame, sp);
    }
    // Embeddings, length and predictions are replaced together, after the last read of the old
    // ones, so all three describe `p` frames.
    state.spkcache.assign(cache.begin(), cache.end());  // keeps the room reserved for the next move
    state.spkcacheLength = p;
    state.spkcachePreds = std::move(cachePreds);
}

}  // namespace brenvo
