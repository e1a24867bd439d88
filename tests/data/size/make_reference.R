# Reference numbers for the sample-size and power tests, computed offline
# with R (stats and the pwr package). Run from this folder:
#   Rscript make_reference.R > reference.csv
# Each line: a case name and a value with 15 significant digits.
suppressPackageStartupMessages(library(pwr))

out <- function(name, value) cat(sprintf("%s,%.15g\n", name, value))
cat("name,value\n")

# Power of the one-sample proportion test on the arcsine scale.
for (alt in c("two.sided", "greater", "less")) {
  h <- ES.h(0.6, 0.5)
  out(paste0("prop1_arcsin_0.5_0.6_100_", alt), pwr.p.test(h = h, n = 100, sig.level = 0.05, alternative = alt)$power)
}
out("prop1_arcsin_0.5_0.4_100_less", pwr.p.test(h = ES.h(0.4, 0.5), n = 100, sig.level = 0.05, alternative = "less")$power)
out("prop1_arcsin_0.3_0.45_80_two.sided_a0.1",
    pwr.p.test(h = ES.h(0.45, 0.3), n = 80, sig.level = 0.1, alternative = "two.sided")$power)

# Power of the one-mean z test (known sigma): d = (mean_1 - mean_0) / sigma.
for (alt in c("two.sided", "greater", "less")) {
  out(paste0("mean1_100_105_15_50_", alt),
      pwr.norm.test(d = 5 / 15, n = 50, sig.level = 0.05, alternative = alt)$power)
}
out("mean1_10_9_4_120_two.sided_a0.01", pwr.norm.test(d = -1 / 4, n = 120, sig.level = 0.01, alternative = "two.sided")$power)

# Power of a mean difference: the same z test with d = delta / sigma.
out("meandiff_two_0.5_1_30", pwr.norm.test(d = 0.5, n = 30, sig.level = 0.05, alternative = "two.sided")$power)
out("meandiff_one_0.5_1_30", pwr.norm.test(d = 0.5, n = 30, sig.level = 0.05, alternative = "greater")$power)
out("meandiff_one_-0.5_1_30", pwr.norm.test(d = -0.5, n = 30, sig.level = 0.05, alternative = "less")$power)
out("meandiff_two_0.2_1_100", pwr.norm.test(d = 0.2, n = 100, sig.level = 0.05, alternative = "two.sided")$power)

# Two proportions with the unpooled standard error under the alternative.
# (power.prop.test pools the variance under the null, so it is not used;
# this is the closed form.)
two_prop_power <- function(pa, pb, na, nb, alpha, alt) {
  se <- sqrt(pa * (1 - pa) / na + pb * (1 - pb) / nb)
  lam <- (pa - pb) / se
  if (alt == "two.sided") {
    zc <- qnorm(alpha / 2, lower.tail = FALSE)
    pnorm(lam - zc) + pnorm(-lam - zc)
  } else if (alt == "greater") {
    pnorm(qnorm(alpha, lower.tail = FALSE) - lam, lower.tail = FALSE)
  } else {
    pnorm(-qnorm(alpha, lower.tail = FALSE) - lam)
  }
}
for (alt in c("two.sided", "greater", "less")) {
  out(paste0("prop2_0.5_0.4_100_100_", alt), two_prop_power(0.5, 0.4, 100, 100, 0.05, alt))
}
out("prop2_0.5_0.4_50_150_two.sided", two_prop_power(0.5, 0.4, 50, 150, 0.05, "two.sided"))

# Sample sizes (unrounded), closed forms.
z <- function(a) qnorm(1 - a / 2)
cochran <- function(p, e, a) z(a)^2 * p * (1 - p) / e^2
out("cochran_0.5_0.05", cochran(0.5, 0.05, 0.05))
out("cochran_0.1_0.05", cochran(0.1, 0.05, 0.05))
out("cochran_0.2_0.03", cochran(0.2, 0.03, 0.05))
out("cochran_0.5_0.05_a0.1", cochran(0.5, 0.05, 0.1))
n0 <- ceiling(cochran(0.5, 0.05, 0.05))
out("cochran_fpc_385_1000", n0 / (1 + (n0 - 1) / 1000))
out("mean_size_5_10", z(0.05)^2 * 10^2 / 5^2)
out("mean_size_0.5_2_a0.01", z(0.01)^2 * 2^2 / 0.5^2)
# Two proportions, unpooled, equal groups: (z_a/2 + z_b)^2 (p1 q1 + p2 q2) / (p1 - p2)^2.
out("two_prop_size_equal_0.5_0.3", (z(0.05) + qnorm(0.8))^2 * (0.5 * 0.5 + 0.3 * 0.7) / 0.2^2)
# Two means, equal groups: 2 sigma^2 (z_a/2 + z_b)^2 / eps^2.
out("two_mean_size_5_10", 2 * 10^2 * (z(0.05) + qnorm(0.8))^2 / 5^2)
out("two_mean_size_3_8_a0.01_p0.9", 2 * 8^2 * (z(0.01) + qnorm(0.9))^2 / 3^2)

# The same problems stated in other units (the sizes depend only on ratios),
# and values far from 1 that a floor at 1e-12 once changed.
out("mean_size_1_0.1", z(0.05)^2 * 1^2 / 0.1^2)
out("cochran_0.5_1e-13", cochran(0.5, 1e-13, 0.05))
out("two_mean_size_1_1", 2 * 1^2 * (z(0.05) + qnorm(0.8))^2 / 1^2)
# Two proportions, unpooled, n1 / n2 = 1e-13: n2 = (z_a/2 + z_b)^2 (p1 q1 / kappa + p2 q2) / (p1 - p2)^2.
out("two_prop_size_n2_0.5_0.3_k1e-13", (z(0.05) + qnorm(0.8))^2 * (0.5 * 0.5 / 1e-13 + 0.3 * 0.7) / 0.2^2)
# One proportion, plain z statistic with the variance under p1: p0 3e-13, p1 1e-13, n 1e13.
zp <- (1e-13 - 3e-13) / sqrt(1e-13 * (1 - 1e-13) / 1e13)
out("prop1_plain_3e-13_1e-13_1e13_two.sided", pnorm(zp - z(0.05)) + pnorm(-zp - z(0.05)))
