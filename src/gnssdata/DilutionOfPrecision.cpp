#include "gnssdata/DilutionOfPrecision.h"

#include <Eigen/Dense>

#include <cmath>

namespace Trelmar::GNSSData {

namespace {
constexpr Eigen::Index minimumSatellites = 4;
}

double DilutionOfPrecision::getHDOP() const { return valid ? std::sqrt(qNN + qEE) : notValidValue; }
double DilutionOfPrecision::getPDOP() const { return valid ? std::sqrt(qNN + qEE + qUU) : notValidValue; }
double DilutionOfPrecision::getVDOP() const { return valid ? std::sqrt(qUU) : notValidValue; }

DilutionOfPrecision computeDOP(const SatelliteList& satellites) {
    DilutionOfPrecision result;
    const auto rows = static_cast<Eigen::Index>(satellites.size());
    if (rows < minimumSatellites) {
        return result;
    }
    result.valid = true;

    Eigen::Matrix<double, Eigen::Dynamic, 4> geometry(rows, 4);
    Eigen::Index row = 0;
    for (const SatelliteListEntry& entry : satellites) {
        const double cosElevation = std::cos(entry.elevation);
        geometry(row, 0) = cosElevation * std::cos(entry.azimuth);
        geometry(row, 1) = cosElevation * std::sin(entry.azimuth);
        geometry(row, 2) = std::sin(entry.elevation);
        geometry(row, 3) = 1.0;
        ++row;
    }

    // With G = QR, (G^T G)^-1 = R^-1 R^-T: the diagonal needs only the rows of R^-1. The QR route avoids
    // forming G^T G, which squares the condition number. A zero on R's diagonal (singular geometry) gives
    // infinities or NaNs here, which the caller receives as they are.
    const Eigen::HouseholderQR<Eigen::Matrix<double, Eigen::Dynamic, 4>> decomposition(geometry);
    const Eigen::Matrix4d r = decomposition.matrixQR().topRows<4>().triangularView<Eigen::Upper>();
    const Eigen::Matrix4d rInverse = r.triangularView<Eigen::Upper>().solve(Eigen::Matrix4d::Identity());
    result.qNN = rInverse.row(0).squaredNorm();
    result.qEE = rInverse.row(1).squaredNorm();
    result.qUU = rInverse.row(2).squaredNorm();
    return result;
}

}  // namespace Trelmar::GNSSData
