// A user's OWN structure program for the tests: reads <stem>.own (the
// order n, the parameter count q, the control parameter u and the
// parameter values rho and, when q is 2, a variance s2) and answers in
// <stem>.gdg with the AR(1) matrix V = s2 rho^|i - j| and its derivatives
// in the layout that u asks for:
//   1  packed lower triangles of V, dV/drho, dV/ds2 (fourth field 0);
//   2  sparse, the tridiagonal inverse G = V^-1 and dG/drho, dG/ds2
//      (fourth field -1);
//   3  Toeplitz first columns of V and its derivatives (fourth field n);
//   4  packed like 1, but with a wrong order n in the first record;
//   7  killed by a signal; 8 writes no answer; 9 exits with status 3.
// It also writes the arguments it was given to <stem>.args, so that a
// test sees the stem arrive as one argument.
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

double read_real(std::string field) {
  for (char& c : field)
    if (c == 'D' || c == 'd') c = 'E';
  return std::strtod(field.c_str(), nullptr);
}

std::string real_field(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%14.7E", v);
  return buf;
}

void write_values(std::ofstream& out, const std::vector<double>& v) {
  for (std::size_t k = 0; k < v.size(); ++k) {
    out << real_field(v[k]);
    if (k % 6 == 5 || k + 1 == v.size()) out << '\n';
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string stem = argv[1];
  {
    std::ofstream args(stem + ".args");
    for (int k = 1; k < argc; ++k) args << argv[k] << '\n';
  }
  std::ifstream in(stem + ".own");
  std::string line;
  if (!std::getline(in, line)) return 2;
  std::istringstream head(line);
  int n = 0, q = 0, u = 0;
  head >> n >> q >> u;
  std::vector<double> theta;
  while (static_cast<int>(theta.size()) < q && std::getline(in, line))
    for (std::size_t at = 0; at + 14 <= line.size() && static_cast<int>(theta.size()) < q; at += 14)
      theta.push_back(read_real(line.substr(at, 14)));
  if (u == 7) std::raise(SIGKILL);
  if (u == 8) return 0;
  if (u == 9) return 3;
  const double rho = theta.at(0);
  const double s2 = q >= 2 ? theta.at(1) : 1.0;
  const int fourth = u == 2 ? -1 : (u == 3 ? n : 0);

  std::ofstream out(stem + ".gdg");
  char first[32];
  std::snprintf(first, sizeof first, "%5d%5d%5d%5d", u == 4 ? n + 1 : n, q, u, fourth);
  out << first << '\n';
  write_values(out, theta);
  if (u == 3) {
    std::vector<double> v(n), dr(n), ds(n);
    for (int i = 0; i < n; ++i) {
      v[i] = s2 * std::pow(rho, i);
      dr[i] = i == 0 ? 0.0 : s2 * i * std::pow(rho, i - 1);
      ds[i] = std::pow(rho, i);
    }
    write_values(out, v);
    write_values(out, dr);
    if (q >= 2) write_values(out, ds);
    return 0;
  }
  if (u == 2) {
    // G = V^-1 = tridiagonal / (s2 (1 - rho^2)); dG/drho; dG/ds2 = -G/s2.
    const double c = 1.0 - rho * rho;
    const auto g = [&](int i, int j) {
      if (i != j) return -rho / (c * s2);
      return (i == 1 || i == n ? 1.0 : 1.0 + rho * rho) / (c * s2);
    };
    const auto dg = [&](int i, int j) {
      if (i != j) return -(1.0 + rho * rho) / (c * c * s2);
      return (i == 1 || i == n ? 2.0 * rho : 4.0 * rho) / (c * c * s2);
    };
    for (int x = 0; x <= q; ++x)
      for (int i = 1; i <= n; ++i)
        for (int j = std::max(1, i - 1); j <= i; ++j) {
          const double v = x == 0 ? g(i, j) : (x == 1 ? dg(i, j) : -g(i, j) / s2);
          out << i << ' ' << j << ' ' << real_field(v) << '\n';
        }
    return 0;
  }
  std::vector<double> v, dr, ds;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) {
      const int d = i - j;
      v.push_back(s2 * std::pow(rho, d));
      dr.push_back(d == 0 ? 0.0 : s2 * d * std::pow(rho, d - 1));
      ds.push_back(std::pow(rho, d));
    }
  write_values(out, v);
  write_values(out, dr);
  if (q >= 2) write_values(out, ds);
  return 0;
}
