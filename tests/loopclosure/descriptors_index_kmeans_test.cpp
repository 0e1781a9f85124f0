// K-means training of a vocabulary and its reproducible integer draws.
#include "slam/loopclosure/descriptors_index.h"

#include "place_fixtures.h"

#include <Eigen/QR>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <vector>

namespace {

using fq::descriptors::Centres;
using fq::descriptors::DescriptorLists;
using fq::descriptors::DescriptorsIndex;
using fq::descriptors::TrainingData;

// Two generators with the same seed run side by side: one feeds the draw, the other supplies the
// raw words from which the expected value is built.
TEST(UniformIndexDraw, TakesTwoWordsHighFirstModuloTheWidth) {
    std::mt19937 words(77), generator(77);
    const fq::descriptors::UniformIndexDraw whole;
    for (int i = 0; i < 3; ++i) {
        // The declarators are evaluated left to right, so the first word is the high half. The
        // loops share both generators, so a draw consuming more or fewer than two words would put
        // the later comparisons out of step.
        const std::uint64_t high = words(), low = words();
        EXPECT_EQ(whole(generator), (high << 32) | low);
    }
    // Both bounds are included, giving a width of 1009 - 10 + 1 = 1000. A raw value of 2003 would
    // yield 10 + 3 = 13.
    const fq::descriptors::UniformIndexDraw bounded{10, 1009};
    for (int i = 0; i < 100; ++i) {
        const std::uint64_t high = words(), low = words();
        EXPECT_EQ(bounded(generator), 10 + ((high << 32) | low) % 1000);
    }
}

// n samples around each centre: centre plus Gaussian noise of the given deviation, normalised.
TrainingData noisy_samples(const Centres& truth, int per_centre, float noise, std::mt19937& rng) {
    std::normal_distribution<float> normal(0.0f, noise);
    TrainingData data(256 * per_centre, 16);
    for (int s = 0; s < per_centre; ++s)
        for (int c = 0; c < 256; ++c) {
            Eigen::Matrix<float, 1, 16> v = truth.row(c);
            for (int i = 0; i < 16; ++i) v[i] += normal(rng);
            // Samples are interleaved by centre: row s * 256 + c belongs to centre c, so row 775 =
            // 3 * 256 + 7 is the fourth sample of centre 7.
            data.row(s * 256 + c) = v.normalized();
        }
    return data;
}

Centres random_centres(std::mt19937& rng) {
    Centres c;
    for (int r = 0; r < 256; ++r) c.row(r) = wq::test::random_unit(rng).transpose();
    return c;
}

// Well-separated clusters: 32 known centres (16 orthonormal directions and their opposites), so
// that 256 random seeds leave no cluster without one.
TEST(Kmeans, RecoversKnownCentresFromNoisySamples) {
    std::mt19937 rng(5);
    Eigen::Matrix<float, 16, 16> random;
    for (int c = 0; c < 16; ++c) random.col(c) = wq::test::random_unit(rng);
    // The QR step turns 16 random directions into an orthonormal basis. With the opposites added,
    // two different true centres have a dot product of 0 or -1, far from the near 1 of a sample
    // and its own centre.
    const Eigen::Matrix<float, 16, 16> basis = random.householderQr().householderQ();
    Eigen::Matrix<float, 32, 16> truth;
    truth << basis.transpose(), -basis.transpose();
    std::normal_distribution<float> normal(0.0f, 0.03f);
    // 100 rows per cluster. With 256 seeds over 32 clusters, a cluster gets 8 on average, and the
    // chance that a given one gets none is about (31/32)^256, or 0.0003.
    TrainingData data(32 * 100, 16);
    for (int r = 0; r < data.rows(); ++r) {
        Eigen::Matrix<float, 1, 16> v = truth.row(r % 32);
        for (int i = 0; i < 16; ++i) v[i] += normal(rng);
        data.row(r) = v.normalized();
    }
    DescriptorsIndex index(DescriptorLists{});
    const Centres before = index.centres;
    const Centres found = index.kmeans(data, 3);
    // Training returns its centres and leaves the index's own vocabulary as it was.
    EXPECT_EQ(index.centres, before);
    // Rows are found centres and columns true ones. The row maxima expose a found centre that lies
    // far from every true one; the column maxima expose a true centre that was missed.
    const Eigen::MatrixXf dots = Eigen::MatrixXf(found) * Eigen::MatrixXf(truth).transpose();
    const double found_to_truth = double(dots.rowwise().maxCoeff().mean());
    const double truth_to_found = double(dots.colwise().maxCoeff().mean());
    std::printf("k-means, 32 clusters: true to found %.4f, found to true %.4f\n", truth_to_found, found_to_truth);
    EXPECT_GE(truth_to_found, 0.99);
    EXPECT_GE(found_to_truth, 0.99);
}

// A textbook spherical k-means in double precision, from the seeds the index's generator draws.
struct Reference {
    Eigen::MatrixXd centres;
    double distortion = 0.0;
};

// Runs one trial on unit rows. The set iterates in ascending order, so centre i starts at the i-th
// smallest seed row. Seed rows are left out of training, so the data needs more than 256 rows for
// the mean error to be defined.
Reference textbook_run(const std::set<std::int32_t>& seeds, const Eigen::MatrixXd& data) {
    Eigen::MatrixXd centres(256, 16);
    int i = 0;
    for (const std::int32_t s : seeds) centres.row(i++) = data.row(s);
    std::vector<Eigen::Index> training;
    for (Eigen::Index r = 0; r < data.rows(); ++r)
        if (seeds.count(std::int32_t(r)) == 0) training.push_back(r);
    double previous = 0.0, error = 0.0;
    for (int iteration = 0; iteration < 10; ++iteration) {
        Eigen::MatrixXd sums = Eigen::MatrixXd::Zero(256, 16);
        std::vector<int> counts(256, 0);
        error = 0.0;
        for (const Eigen::Index r : training) {
            Eigen::Index winner = 0;
            // For unit vectors the dot product is the cosine, so the largest one marks the nearest
            // centre and 1 - cosine is the row's distortion.
            const double best = (centres * data.row(r).transpose()).maxCoeff(&winner);
            sums.row(winner) += data.row(r);
            ++counts[std::size_t(winner)];
            error += 1.0 - best;
        }
        // A centre that won no row keeps its previous position.
        for (int c = 0; c < 256; ++c)
            if (counts[std::size_t(c)] > 0) centres.row(c) = sums.row(c).normalized();
        error /= double(training.size());
        // The error was measured before this iteration's centre update, and the stop comes after
        // it, so the returned centres are one update newer than the returned distortion.
        if (std::abs(previous - error) <= 1e-6) break;
        previous = error;
    }
    return {centres, error};
}

TEST(Kmeans, MatchesATextbookRunFromTheSameSeeds) {
    std::mt19937 rng(5);
    const Centres truth = random_centres(rng);
    const TrainingData data = noisy_samples(truth, 20, 0.03f, rng);
    const Eigen::MatrixXd data_d = data.cast<double>();

    std::mt19937 words;  // the index's generator: default seed
    // The upper bound is inclusive: 20 samples for 256 centres make 5120 rows, numbered 0 to 5119.
    fq::descriptors::UniformIndexDraw draw{0, std::uint64_t(data.rows()) - 1};
    Reference best;
    for (int trial = 0; trial < 2; ++trial) {
        // Repeated rows are dropped by the set but still use up generator words. The second trial
        // continues from where the first stopped, so draw order and count must match the index's
        // for the seeds to agree.
        std::set<std::int32_t> seeds;
        while (seeds.size() < 256) seeds.insert(std::int32_t(draw(words)));
        Reference run = textbook_run(seeds, data_d);
        // The comparison is strict, so on equal distortion the earlier trial is kept.
        if (trial == 0 || best.distortion > run.distortion) best = run;
    }
    const Centres found = DescriptorsIndex(DescriptorLists{}).kmeans(data, 2);
    // Centres are compared row by row, so their order must agree as well as their values; the
    // tolerance leaves room for float against double arithmetic.
    EXPECT_LT((found.cast<double>() - best.centres).cwiseAbs().maxCoeff(), 1e-3);

    // Uniform seeds leave about a third of 256 clusters without a seed, and ten iterations do not
    // move centres across: the recovery of 256 clusters stays below that of separated ones.
    const Eigen::MatrixXf dots = Eigen::MatrixXf(found) * Eigen::MatrixXf(truth).transpose();
    // These figures are printed for information and not checked.
    std::printf("k-means, 256 clusters: true to found %.4f, found to true %.4f\n",
                double(dots.colwise().maxCoeff().mean()), double(dots.rowwise().maxCoeff().mean()));
}

TEST(Kmeans, RunsAreReproducibleAndTheGeneratorAdvances) {
    std::mt19937 rng(6);
    const TrainingData data = noisy_samples(random_centres(rng), 3, 0.2f, rng);
    DescriptorsIndex a(DescriptorLists{}), b(DescriptorLists{});
    const Centres first = a.kmeans(data, 2);
    EXPECT_EQ(first, b.kmeans(data, 2));
    // The generator's state lives on in the index, and copies take it along.
    const DescriptorsIndex copy = a;
    // The copy was taken after the first training and before this one, so it holds the generator
    // state this call starts from.
    const Centres second = a.kmeans(data, 2);
    EXPECT_NE(first, second);
    // Training advances the generator, so it runs on a fresh mutable copy of the const index.
    EXPECT_EQ(DescriptorsIndex(copy).kmeans(data, 2), second);
}

TEST(Kmeans, RefusesTooFewRowsAndNoTrialBeforeDrawing) {
    std::mt19937 rng(7);
    const TrainingData data = noisy_samples(random_centres(rng), 2, 0.2f, rng);
    DescriptorsIndex index(DescriptorLists{});
    // One row short of the 256 centres; the next two cases are no rows and no trials.
    EXPECT_THROW((void)index.kmeans(data.topRows(255), 1), std::invalid_argument);
    EXPECT_THROW((void)index.kmeans(TrainingData(0, 16), 1), std::invalid_argument);
    EXPECT_THROW((void)index.kmeans(data, 0), std::invalid_argument);
    // A refused call must leave the generator untouched: after three refusals the index still
    // trains exactly like a new one.
    EXPECT_EQ(index.kmeans(data, 1), DescriptorsIndex(DescriptorLists{}).kmeans(data, 1));
}

TEST(Kmeans, ExactlyTheCentreCountGivesTheRowsThemselves) {
    std::mt19937 rng(8);
    const Centres rows = random_centres(rng);
    DescriptorsIndex index(DescriptorLists{});
    // With 256 rows, 256 distinct seeds have to be all of them, in ascending order, and no row is
    // left to train on. The result therefore equals the input exactly, whatever was drawn.
    EXPECT_EQ(index.kmeans(TrainingData(rows), 2), rows);
}

TEST(Kmeans, ACentreNobodyChoosesKeepsItsPlace) {
    // 600 rows in 16 tight clusters: about 16 seeds share each cluster and its 21 or so training
    // rows, so many centres attract no row. Such a centre would be 0 / 0 without its old place.
    std::mt19937 rng(9);
    std::normal_distribution<float> normal(0.0f, 0.01f);
    TrainingData data(600, 16);
    for (int r = 0; r < 600; ++r) {
        Eigen::Matrix<float, 1, 16> v = Eigen::Matrix<float, 1, 16>::Unit(r % 16);
        for (int i = 0; i < 16; ++i) v[i] += normal(rng);
        data.row(r) = v.normalized();
    }
    const Centres found = DescriptorsIndex(DescriptorLists{}).kmeans(data, 2);
    // A division by zero would show up as a non-finite value, and a centre reset to zero would
    // fail the unit-length check below.
    EXPECT_TRUE(found.allFinite());
    for (int r = 0; r < 256; ++r) EXPECT_NEAR(double(found.row(r).norm()), 1.0, 1e-5) << "centre " << r;
}

}  // namespace
