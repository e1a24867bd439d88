# Reference degrees of freedom and limits for samples that keep records of
# weight 0 (as non-response adjustment leaves nonrespondents).
#
# One sample of eight records (strata a and b, PSUs 1 to 4) and, per variant,
# a few records of weight 0 added to it, written to
# zero_weight_df_sample.csv: column set is "base" for the eight records and
# the variant's name for its added records, of value 100 unless said. The
# variants, with their design:
#   z          strata h, PSUs u: a stratum z of two PSUs of one record each
#   unit_a     strata h, PSUs u: a PSU of two records inside stratum a
#   in_unit    strata h, PSUs u: a record inside PSU 1 and one inside PSU 3
#   no_strata  PSUs u, no strata: two PSUs of one record each
#   no_psu     strata h, records as units: a record in a, two in a stratum z
#   srs        neither: three records
#   between    strata h, PSUs u: records of value 5.5 (between the median's
#              neighbours) inside PSUs 1 and 3
#   below      strata h, PSUs u: records of value 0 (below every value)
#              inside PSUs 2 and 4
# and variants whose records hold a level of their own, one that no record
# of weight holds (as nonrespondents alone answer "refused"):
#   own_cat    strata h, PSUs u: cat "r", a stratum z of two PSUs of one
#              record each
#   own_g      strata h, PSUs u: g "x", a record inside PSU 1 and one inside
#              PSU 3
#   own_dom    strata h, PSUs u: dom "w", a stratum z as own_cat
#   own_all    strata h, PSUs u: cat "r", g "x" and dom "w", a PSU of two
#              records inside stratum a
# and R's survey package numbers (full precision) of the sample with the
# variant's records to zero_weight_df_reference.csv, one line per number,
# keyed variant|analysis|field:
#   mean, total, ratio (y / x): est, se, df, lci, uci, limits with degf
#   prop (cat = s): est, se, lci, uci (logit limits, svyciprop)
#   mean_by|p, mean_by|q (domains of dom): est, se, lci, uci with degf
#   ttest_one (y against 5): t, df, p; ttest_two (group f minus group m):
#     t, df, p with df = degf (R's svyttest uses degf - 1 for both);
#   ttest_by|p, ttest_by|q (y against 5 per domain): t, df, p with df =
#     degf of the domain
#   table (cat by g): F, ndf, ddf, p of the Rao-Scott F test, its ddf ndf
#     times degf; X2, X2_p, G2, G2_p: the unadjusted Pearson and
#     likelihood-ratio statistics and their chi-square p-values, of a sample
#     of the records that carry weight; cell|s|m: est, se, lci, uci of that
#     cell (logit limits)
#   median|math|est, median|math|se, median|hf4|est (variants z, in_unit,
#     between and below only): see the medians below
# For the own_* variants the numbers are those of a sample in which their
# level is no level: a level that only records of weight 0 hold is no row or
# column of a table and no group (mean_by and ttest_by: the domains p and q
# only). See the variants below.
# degf counts the PSUs and strata that hold weight, so it is the same with
# and without the records of weight 0; the script stops if it is not, and
# where the variance is the same too (variants z and in_unit) it stops unless
# every number is (to 1e-9: logit limits come from a fitted model). svychisq's own ddf counts every PSU and stratum, weight or
# none: its F test is taken from its statistic and ndf, referred to
# ndf times degf.
# Run from this folder: Rscript make_zero_weight_df_reference.R
suppressPackageStartupMessages(library(survey))

base <- data.frame(h = c("a", "a", "a", "a", "b", "b", "b", "b"), u = c(1, 1, 2, 2, 3, 3, 4, 4),
                   y = c(3, 5, 4, 6, 7, 2, 9, 1), w = c(1.5, 2, 1, 2.5, 3, 1, 2, 1),
                   x = c(1, 2, 1.5, 2, 3, 1, 2.5, 1.2), cat = c("s", "t", "s", "t", "t", "s", "s", "t"),
                   g = c("f", "m", "m", "f", "m", "f", "m", "f"), dom = c("p", "q", "p", "q", "p", "q", "p", "q"),
                   set = "base")
extra <- function(set, h, u, y = 100, cat = "t", g = "m", dom = "p") {
  data.frame(h = h, u = u, y = y, w = 0, x = 4, cat = cat, g = g, dom = dom, set = set)
}
extras <- rbind(extra("z", c("z", "z"), c(5, 6)),
                extra("unit_a", c("a", "a"), c(9, 9)),
                extra("in_unit", c("a", "b"), c(1, 3)),
                extra("no_strata", c("z", "z"), c(5, 6)),
                extra("no_psu", c("a", "z", "z"), c(10, 11, 12)),
                extra("srs", c("a", "b", "z"), c(13, 14, 15)),
                extra("between", c("a", "b"), c(1, 3), y = 5.5),
                extra("below", c("a", "b"), c(2, 4), y = 0),
                extra("own_cat", c("z", "z"), c(5, 6), cat = "r"),
                extra("own_g", c("a", "b"), c(1, 3), g = "x"),
                extra("own_dom", c("z", "z"), c(5, 6), dom = "w"),
                extra("own_all", c("a", "a"), c(16, 16), cat = "r", g = "x", dom = "w"))
write.csv(rbind(base, extras), "zero_weight_df_sample.csv", row.names = FALSE, quote = FALSE)

design_of <- function(variant, d) {
  switch(variant,
         no_strata = svydesign(ids = ~u, weights = ~w, data = d),
         no_psu = svydesign(ids = ~1, strata = ~h, weights = ~w, data = d),
         srs = svydesign(ids = ~1, weights = ~w, data = d),
         svydesign(ids = ~u, strata = ~h, weights = ~w, data = d))
}

# Logit limits of a share, with degf. The quasi-binomial fit behind them
# notes that it leaves the records of weight 0 out of its dispersion.
logit_ci <- function(formula, des) attr(suppressWarnings(svyciprop(formula, des, method = "logit")), "ci")

numbers <- function(des) {
  out <- c()
  put <- function(key, value) out[[key]] <<- as.numeric(value[[1]])
  df <- degf(des)
  lim <- function(key, est, se, ci) {
    put(paste0(key, "|est"), est); put(paste0(key, "|se"), se)
    put(paste0(key, "|lci"), ci[1]); put(paste0(key, "|uci"), ci[2])
  }
  m <- svymean(~y, des); lim("mean", coef(m), SE(m), confint(m, df = df)); put("mean|df", df)
  t <- svytotal(~y, des); lim("total", coef(t), SE(t), confint(t, df = df)); put("total|df", df)
  r <- svyratio(~y, ~x, des); lim("ratio", coef(r), SE(r), confint(r, df = df)); put("ratio|df", df)
  p <- svymean(~I(cat == "s"), des)
  lim("prop", coef(p)[[2]], SE(p)[[2]], logit_ci(~I(cat == "s"), des))
  b <- svyby(~y, ~dom, des, svymean)
  ci <- confint(b, df = df)
  se_b <- setNames(SE(b), names(coef(b)))
  for (k in c("p", "q")) lim(paste0("mean_by|", k), coef(b)[[k]], se_b[[k]], ci[k, ])
  tp <- function(key, t, df) {
    put(paste0(key, "|t"), t); put(paste0(key, "|df"), df); put(paste0(key, "|p"), 2 * pt(-abs(t), df))
  }
  tp("ttest_one", (coef(m) - 5) / SE(m), df)
  bg <- svyby(~y, ~g, des, svymean, covmat = TRUE)
  ct <- svycontrast(bg, c(f = 1, m = -1))
  stopifnot(suppressWarnings(svyttest(y ~ g, des))$parameter == df - 1)
  tp("ttest_two", coef(ct) / SE(ct), df)
  for (k in c("p", "q")) {
    tp(paste0("ttest_by|", k), (coef(b)[[k]] - 5) / se_b[[k]], degf(subset(des, dom == k)))
  }
  f <- svychisq(~cat + g, des, statistic = "F")
  ndf <- f$parameter[["ndf"]]
  put("table|F", f$statistic); put("table|ndf", ndf); put("table|ddf", ndf * df)
  put("table|p", pf(f$statistic, ndf, ndf * df, lower.tail = FALSE))
  cp <- svymean(~I(cat == "s" & g == "m"), des)
  lim("cell|s|m", coef(cp)[[2]], SE(cp)[[2]], logit_ci(~I(cat == "s" & g == "m"), des))
  # The unadjusted statistics of a sample of the records that carry weight
  # (svychisq's own counts every record: with records of weight 0 its X2
  # grows with them, while its adjusted tests stay).
  n <- sum(weights(des) != 0)
  tab <- svytable(~cat + g, des, Ntotal = n)
  x2 <- suppressWarnings(chisq.test(tab, correct = FALSE))$statistic
  if (n == nrow(des)) stopifnot(isTRUE(all.equal(x2, svychisq(~cat + g, des, statistic = "Chisq")$statistic)))
  pr <- tab / sum(tab)
  e <- outer(rowSums(pr), colSums(pr))
  g2 <- 2 * n * sum(ifelse(pr > 0, pr * log(pr / e), 0))
  df_base <- (nrow(tab) - 1) * (ncol(tab) - 1)
  put("table|X2", x2); put("table|X2_p", pchisq(x2, df_base, lower.tail = FALSE))
  put("table|G2", g2); put("table|G2_p", pchisq(g2, df_base, lower.tail = FALSE))
  out
}

all <- rbind(base, extras)
ref <- c()
for (variant in c("z", "unit_a", "in_unit", "no_strata", "no_psu", "srs")) {
  with_zero <- design_of(variant, all[all$set %in% c("base", variant), ])
  without <- design_of(variant, base)
  stopifnot(degf(with_zero) == degf(without))
  a <- numbers(with_zero)
  b <- numbers(without)
  df_keys <- grep("\\|df$", names(a), value = TRUE)
  stopifnot(isTRUE(all.equal(a[df_keys], b[df_keys], tolerance = 0)))
  if (variant %in% c("z", "in_unit")) stopifnot(isTRUE(all.equal(a, b, tolerance = 1e-9)))
  names(a) <- paste(variant, names(a), sep = "|")
  ref <- c(ref, a)
}
# A level that only records of weight 0 hold. R keeps every level of a
# factor, so its tables and tests of such data gain a row of zeros (and NaN
# tests) or a third group. The numbers wanted are those of the sample in
# which that level is no level while its records keep their place in the
# design: the same records with the level recoded to one that carries weight.
# A record of weight 0 adds nothing to the figures of its level, so the
# script stops unless recoding to either level gives the same numbers; and
# where those records leave the variance as it is (own_cat, own_g, own_dom:
# inside weighted units or in a stratum of their own), unless they are the
# numbers of the sample without them, its unused levels dropped.
own <- list(own_cat = c(cat = "r"), own_g = c(g = "x"), own_dom = c(dom = "w"),
            own_all = c(cat = "r", g = "x", dom = "w"))
into <- list(c(cat = "t", g = "m", dom = "p"), c(cat = "s", g = "f", dom = "q"))
factors <- all
for (v in c("cat", "g", "dom")) factors[[v]] <- factor(factors[[v]])
recoded <- function(d, levels, to) {
  for (v in names(levels)) {
    x <- as.character(d[[v]])
    x[x == levels[[v]]] <- to[[v]]
    d[[v]] <- factor(x)
  }
  droplevels(d)
}
for (variant in names(own)) {
  rows <- factors[factors$set %in% c("base", variant), ]
  a <- numbers(design_of(variant, recoded(rows, own[[variant]], into[[1]])))
  b <- numbers(design_of(variant, recoded(rows, own[[variant]], into[[2]])))
  stopifnot(isTRUE(all.equal(a, b, tolerance = 1e-9)))
  without <- numbers(design_of(variant, droplevels(factors[factors$set == "base", ])))
  df_keys <- grep("\\|df$", names(a), value = TRUE)
  stopifnot(isTRUE(all.equal(a[df_keys], without[df_keys], tolerance = 0)))
  if (variant != "own_all") stopifnot(isTRUE(all.equal(a, without, tolerance = 1e-9)))
  names(a) <- paste(variant, names(a), sep = "|")
  ref <- c(ref, a)
}
# Medians (svyquantile at 0.5, Woodruff intervals with degf) in the variants
# whose records of weight 0 lie inside units that carry weight, so that the
# variance of the share below the median stays: every rule gives the same
# estimate, standard error and limits with and without those records (the
# script stops otherwise). Kept: rule "math" (the smallest value whose
# cumulative share reaches 0.5; HIGHER where no share equals 0.5 exactly),
# its estimate and standard error, and rule "hf4" (the cumulative shares
# interpolated linearly; LINEAR), its estimate.
med <- function(des, rule) svyquantile(~y, des, 0.5, qrule = rule, ci = TRUE, se = TRUE)$y
for (variant in c("z", "in_unit", "between", "below")) {
  with_zero <- design_of(variant, all[all$set %in% c("base", variant), ])
  without <- design_of(variant, base)
  for (rule in c("math", "school", "shahvaish", paste0("hf", 1:9))) {
    stopifnot(isTRUE(all.equal(med(with_zero, rule), med(without, rule), tolerance = 1e-12)))
  }
  m <- med(with_zero, "math")
  ref[[paste(variant, "median|math|est", sep = "|")]] <- m[[1]]
  ref[[paste(variant, "median|math|se", sep = "|")]] <- m[[4]]
  ref[[paste(variant, "median|hf4|est", sep = "|")]] <- med(with_zero, "hf4")[[1]]
}
write.csv(data.frame(key = names(ref), value = sprintf("%.17g", unlist(ref))), "zero_weight_df_reference.csv",
          row.names = FALSE, quote = FALSE)
