# Reference design effects for samples that keep records of weight 0 (as
# non-response adjustment leaves nonrespondents).
#
# Two samples, written to zero_weight_sample_*.csv:
#   six:      six records in two strata, one PSU per record, and a seventh of
#             weight 0 in stratum a, PSU 1 (column keep = 0 marks it)
#   stratified: 300 records in five strata of six PSUs, twelve of them of
#             weight 0 (keep = 0), with a real y, a positive x, a category
#             cat and a domain dom
# and R's survey package design effects (full precision) to
# zero_weight_deff_reference.csv: estimate what ("mean", "total", "ratio",
# "prop", and by domain "mean_by", "total_by", "ratio_by", "prop_by"), the
# domain (empty without domains), the category (empty unless prop), deff.
# R's design effects are the same with and without the records of weight 0;
# the script stops if they are not.
# Run from this folder: Rscript make_zero_weight_deff_reference.R
suppressPackageStartupMessages(library(survey))
set.seed(20261217)

six <- data.frame(h = c("a", "a", "a", "b", "b", "b", "a"), u = c(1, 2, 3, 4, 5, 6, 1),
                  w = c(1.5, 2, 1, 2.5, 3, 1, 0), y = c(3, 5, 4, 6, 7, 2, 100),
                  x = c(1, 2, 1.5, 2, 3, 1, 4), cat = c("s", "t", "s", "t", "t", "s", "t"),
                  dom = c("p", "q", "p", "q", "p", "q", "p"), keep = c(1, 1, 1, 1, 1, 1, 0))
write.csv(six, "zero_weight_sample_six.csv", row.names = FALSE, quote = FALSE)

stratified <- do.call(rbind, lapply(1:5, function(h) {
  do.call(rbind, lapply(1:6, function(k) {
    eff <- rnorm(1, sd = 3)
    data.frame(h = paste0("s", h), u = (h - 1) * 6 + k,
               w = round(runif(10, 5, 40), 2),
               y = round(30 + 4 * h + eff + rnorm(10, sd = 6), 3),
               x = round(runif(10, 1, 4), 3),
               cat = sample(c("a", "b", "c"), 10, replace = TRUE),
               dom = sample(c("d1", "d2", "d3"), 10, replace = TRUE))
  }))
}))
stratified$keep <- 1
stratified$keep[sample(nrow(stratified), 12)] <- 0
stratified$w[stratified$keep == 0] <- 0
write.csv(stratified, "zero_weight_sample_stratified.csv", row.names = FALSE, quote = FALSE)

deffs <- function(d) {
  des <- svydesign(ids = ~u, strata = ~h, weights = ~w, data = d)
  out <- list()
  add <- function(what, dom, cat, value) {
    out[[length(out) + 1]] <<- data.frame(what = what, dom = dom, cat = cat, deff = sprintf("%.17g", value))
  }
  add("mean", "", "", deff(svymean(~y, des, deff = TRUE)))
  add("total", "", "", deff(svytotal(~y, des, deff = TRUE)))
  add("ratio", "", "", deff(svyratio(~y, ~x, des, deff = TRUE)))
  p <- deff(svymean(~cat, des, deff = TRUE))
  for (k in seq_along(p)) add("prop", "", sub("^cat", "", names(p)[k]), p[k])
  for (g in sort(unique(d$dom))) {
    sub_des <- subset(des, dom == g)
    add("mean_by", g, "", deff(svymean(~y, sub_des, deff = TRUE)))
    add("total_by", g, "", deff(svytotal(~y, sub_des, deff = TRUE)))
    add("ratio_by", g, "", deff(svyratio(~y, ~x, sub_des, deff = TRUE)))
    p <- deff(svymean(~cat, sub_des, deff = TRUE))
    for (k in seq_along(p)) add("prop_by", g, sub("^cat", "", names(p)[k]), p[k])
  }
  do.call(rbind, out)
}

ref <- list()
for (name in c("six", "stratified")) {
  d <- get(name)
  with_zero <- deffs(d)
  without <- deffs(d[d$keep == 1, ])
  stopifnot(isTRUE(all.equal(as.numeric(with_zero$deff), as.numeric(without$deff), tolerance = 1e-12)))
  ref[[name]] <- cbind(sample = name, with_zero)
}
write.csv(do.call(rbind, ref), "zero_weight_deff_reference.csv", row.names = FALSE, quote = FALSE)
