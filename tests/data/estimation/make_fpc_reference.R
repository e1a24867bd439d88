# Reference numbers for estimates with a finite population correction.
#
# Two designs on seeded synthetic samples, written to fpc_sample_*.csv:
#   stratified: simple random samples without replacement in three strata
#               (svydesign(ids = ~1, strata = ~stype, fpc = ~fpc, weights = ~w))
#   cluster:    a one-stage cluster sample of 12 of 60 clusters
#               (svydesign(ids = ~cl, fpc = ~fpc, weights = ~w))
# and R's survey package estimates (full precision) to fpc_reference.csv.
# Run from this folder: Rscript make_fpc_reference.R
suppressPackageStartupMessages(library(survey))
set.seed(20261216)

strat <- do.call(rbind, lapply(seq_along(c("E", "H", "M")), function(h) {
  st <- c("E", "H", "M")[h]
  n <- c(14, 9, 11)[h]
  N <- c(40, 25, 120)[h]
  data.frame(stype = st, fpc = N, w = N / n,
             y = round(50 + 10 * h + rnorm(n, sd = 8), 3),
             x = round(runif(n, 1, 3), 3),
             cat = sample(c("a", "b", "c"), n, replace = TRUE),
             dom = sample(c("d1", "d2"), n, replace = TRUE))
}))
write.csv(strat, "fpc_sample_stratified.csv", row.names = FALSE, quote = FALSE)

clus <- do.call(rbind, lapply(1:12, function(k) {
  m <- sample(3:7, 1)
  eff <- rnorm(1, sd = 5)
  data.frame(cl = k, fpc = 60, w = 60 / 12,
             y = round(20 + eff + rnorm(m, sd = 3), 3),
             x = round(runif(m, 1, 3), 3),
             cat = sample(c("a", "b", "c"), m, replace = TRUE),
             dom = sample(c("d1", "d2"), m, replace = TRUE))
}))
write.csv(clus, "fpc_sample_cluster.csv", row.names = FALSE, quote = FALSE)

designs <- list(
  stratified = svydesign(ids = ~1, strata = ~stype, fpc = ~fpc, weights = ~w, data = strat),
  cluster = svydesign(ids = ~cl, fpc = ~fpc, weights = ~w, data = clus)
)

out <- list()
add <- function(design, what, level, est, se) {
  out[[length(out) + 1]] <<- data.frame(design = design, what = what, level = level,
                                        est = sprintf("%.17g", est), se = sprintf("%.17g", se))
}
for (d in names(designs)) {
  des <- designs[[d]]
  m <- svymean(~y, des); add(d, "mean", "", coef(m), SE(m))
  t <- svytotal(~y, des); add(d, "total", "", coef(t), SE(t))
  r <- svyratio(~y, ~x, des); add(d, "ratio", "", coef(r), SE(r))
  p <- svymean(~cat, des)
  for (k in seq_along(coef(p))) add(d, "prop", sub("^cat", "", names(coef(p))[k]), coef(p)[k], SE(p)[k])
  b <- svyby(~y, ~dom, des, svymean)
  for (k in seq_len(nrow(b))) add(d, "mean_by_dom", b$dom[k], b$y[k], b$se[k])
}
write.csv(do.call(rbind, out), "fpc_reference.csv", row.names = FALSE, quote = FALSE)
