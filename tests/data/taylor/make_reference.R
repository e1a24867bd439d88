# Reference numbers for the Taylor-linearization tests.
#
# Makes a synthetic stratified cluster sample with a fixed seed, writes it to
# sample.csv, and writes design-based estimates from R's survey package to
# reference.csv (full precision). Run from this folder:
#   Rscript make_reference.R
suppressPackageStartupMessages(library(survey))
set.seed(20240611)

n_strata <- 6
rows <- list()
for (h in seq_len(n_strata)) {
  n_psu <- sample(3:6, 1)
  for (p in seq_len(n_psu)) {
    m <- sample(4:14, 1)
    psu_effect <- rnorm(1, sd = 3)
    x <- round(runif(m, 5, 25), 2)
    y <- round(10 + 2 * h + 0.8 * x + psu_effect + rnorm(m, sd = 4), 3)
    w <- round(runif(1, 20, 60) * runif(m, 0.8, 1.25), 2)
    cat3 <- sample(c("a", "b", "c"), m, replace = TRUE, prob = c(0.5, 0.3, 0.2) + c(0.05, 0, -0.05) * (h %% 3))
    bin <- as.integer(runif(m) < plogis(-1 + 0.1 * y - 0.1 * x))
    dom <- sample(c("d1", "d2", "d3"), m, replace = TRUE)
    rows[[length(rows) + 1]] <- data.frame(
      stratum = h, psu = p, w = w, y = y, x = x, cat3 = cat3, bin = bin, dom = dom
    )
  }
}
smp <- do.call(rbind, rows)
write.csv(smp, "sample.csv", row.names = FALSE, quote = FALSE)

smp$cat3 <- factor(smp$cat3, levels = c("a", "b", "c"))
smp$binf <- factor(smp$bin, levels = c(1, 0))
designs <- list(
  strata_psu = svydesign(ids = ~psu, strata = ~stratum, weights = ~w, nest = TRUE, data = smp),
  strata_only = svydesign(ids = ~1, strata = ~stratum, weights = ~w, data = smp),
  psu_only = svydesign(ids = ~psu_id, weights = ~w,
                       data = transform(smp, psu_id = paste(stratum, psu)))
)

out <- list()
add <- function(design, stat, by, level, est, se, lci = NA, uci = NA) {
  out[[length(out) + 1]] <<- data.frame(
    design = design, stat = stat, by = by, level = level,
    est = sprintf("%.17g", est), se = sprintf("%.17g", se),
    lci = sprintf("%.17g", lci), uci = sprintf("%.17g", uci)
  )
}

for (dn in names(designs)) {
  des <- designs[[dn]]
  df <- degf(des)
  add(dn, "df", "", "", df, 0)

  m <- svymean(~y, des)
  ci <- confint(m, df = df)
  add(dn, "mean", "", "", coef(m), SE(m), ci[1], ci[2])
  t <- svytotal(~y, des)
  ci <- confint(t, df = df)
  add(dn, "total", "", "", coef(t), SE(t), ci[1], ci[2])
  r <- svyratio(~y, ~x, des)
  add(dn, "ratio", "", "", coef(r), SE(r))

  p <- svymean(~cat3, des)
  for (k in c("a", "b", "c")) {
    nm <- paste0("cat3", k)
    add(dn, "prop_cat3", "", k, coef(p)[nm], SE(p)[nm])
  }
  pc <- vcov(p)
  add(dn, "cov_prop_cat3", "a", "b", pc["cat3a", "cat3b"], 0)

  pb <- svyciprop(~I(bin == 1), des, method = "logit", df = df)
  ci <- confint(pb)
  add(dn, "prop_bin1", "", "1", coef(pb), SE(pb), ci[1], ci[2])

  bm <- svyby(~y, ~dom, des, svymean, covmat = TRUE)
  V <- vcov(bm)
  for (j in 1:3) add(dn, "mean_by", paste0("d", j), "", coef(bm)[j], sqrt(diag(V))[j])
  add(dn, "cov_mean_by", "d1", "d2", V[1, 2], 0)
  add(dn, "cov_mean_by", "d2", "d3", V[2, 3], 0)
  bt <- svyby(~y, ~dom, des, svytotal, covmat = TRUE)
  Vt <- vcov(bt)
  for (j in 1:3) add(dn, "total_by", paste0("d", j), "", coef(bt)[j], sqrt(diag(Vt))[j])
  add(dn, "cov_total_by", "d1", "d3", Vt[1, 3], 0)
  br <- svyby(~y, ~dom, des, svyratio, denominator = ~x, covmat = TRUE)
  Vr <- vcov(br)
  for (j in 1:3) add(dn, "ratio_by", paste0("d", j), "", coef(br)[j], sqrt(diag(Vr))[j])
  bp <- svyby(~cat3, ~dom, des, svymean, covmat = TRUE)
  Vp <- vcov(bp)
  sep <- sqrt(diag(Vp))
  for (d in c("d1", "d2", "d3")) {
    for (k in c("a", "b", "c")) {
      nm <- paste0(d, ":cat3", k)
      add(dn, "prop_by", d, k, coef(bp)[nm], sep[nm])
    }
  }
  add(dn, "cov_prop_by", "d1:a", "d2:b", Vp["d1:cat3a", "d2:cat3b"], 0)
}

ref <- do.call(rbind, out)
write.csv(ref, "reference.csv", row.names = FALSE, quote = FALSE)
