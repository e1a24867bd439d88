# Reference numbers for the t-test tests, made offline with R's survey
# package: Rscript make_reference.R (run in this folder). Writes
# ttest_data.csv (the sample) and ttest_reference.csv (one line per number).
#
# The design is stratified and clustered, with PSUs numbered 1..3 afresh in
# each stratum (nest = TRUE), so a PSU is told apart by its stratum.
# Conventions of the library, converted here:
#   - two-group t is first level minus second (R's svyttest reports second
#     minus first), its SE from the covariance of the two domain means;
#   - degrees of freedom are degf(design) (R's two-group svyttest uses
#     degf - 1); per domain degf(subset(design, domain)).
suppressMessages(library(survey))
set.seed(20261216)
H <- 6; P <- 3; m <- 7
d <- expand.grid(k = 1:m, psu = 1:P, stratum = 1:H)
n <- nrow(d)
d$w <- round(runif(n, 1, 5), 3)
d$g <- ifelse(runif(n) < 0.45, "a", "b")
d$region <- sample(c(1L, 2L, 3L), n, replace = TRUE)
d$y <- round(10 + d$stratum * 0.7 + d$psu * 0.4 + ifelse(d$g == "a", 1.2, 0) + rnorm(n, 0, 2), 3)
d$y0 <- round(d$y - 0.5 + rnorm(n, 0, 1), 3)
d$k <- NULL
write.csv(d, "ttest_data.csv", row.names = FALSE)

des <- svydesign(ids = ~psu, strata = ~stratum, weights = ~w, data = d, nest = TRUE)
out <- data.frame(key = character(), value = numeric())
put <- function(key, value) out[nrow(out) + 1, ] <<- list(key, value)
pv <- function(prefix, t, df) {
  put(paste0(prefix, "t"), t); put(paste0(prefix, "df"), df)
  put(paste0(prefix, "p_lt"), pt(t, df)); put(paste0(prefix, "p_gt"), pt(t, df, lower.tail = FALSE))
  put(paste0(prefix, "p_ne"), 2 * pt(-abs(t), df))
}

# One-sample test of y against 12.
mu0 <- 12
m1 <- svymean(~y, des)
put("one.est", coef(m1)); put("one.se", SE(m1))
r1 <- svyttest(I(y - mu0) ~ 0, des)
pv("one.", unname(r1$statistic), degf(des))
put("one.r_p", r1$p.value)

# Paired: y minus y0 against 0.
dp <- svymean(~I(y - y0), des)
put("paired.est", coef(dp)); put("paired.se", SE(dp))
rp <- svyttest(I(y - y0) ~ 0, des)
pv("paired.", unname(rp$statistic), degf(des))

# Two groups a and b; tested difference a - b against 0.
bg <- svyby(~y, ~g, des, svymean, covmat = TRUE)
put("two.est_a", coef(bg)[["a"]]); put("two.est_b", coef(bg)[["b"]])
put("two.se_a", SE(bg)[1]); put("two.se_b", SE(bg)[2])
ct <- svycontrast(bg, c(1, -1))
put("two.se_diff", SE(ct))
pv("two.", unname(coef(ct) / SE(ct)), degf(des))
r2 <- svyttest(y ~ g, des)
put("two.r_t", unname(r2$statistic)); put("two.r_df", unname(r2$parameter))

# One-sample test of each region's mean against 12.
br <- svyby(~y, ~region, des, svymean)
for (r in 1:3) {
  e <- coef(br)[[as.character(r)]]; s <- SE(br)[r]
  put(paste0("dom", r, ".est"), e); put(paste0("dom", r, ".se"), s)
  pv(paste0("dom", r, "."), (e - mu0) / s, degf(subset(des, region == r)))
}

# Two groups within each region: cells (region, g) in one call.
bc <- svyby(~y, ~interaction(g, region), des, svymean, covmat = TRUE)
for (r in 1:3) {
  ia <- which(names(coef(bc)) == paste0("a.", r)); ib <- which(names(coef(bc)) == paste0("b.", r))
  w <- rep(0, length(coef(bc))); w[ia] <- 1; w[ib] <- -1
  c2 <- svycontrast(bc, w)
  put(paste0("domtwo", r, ".est_a"), coef(bc)[ia]); put(paste0("domtwo", r, ".est_b"), coef(bc)[ib])
  put(paste0("domtwo", r, ".se_diff"), SE(c2))
  pv(paste0("domtwo", r, "."), unname(coef(c2) / SE(c2)), degf(subset(des, region == r)))
}
write.csv(out, "ttest_reference.csv", row.names = FALSE, quote = FALSE)
