# Reference numbers for the survey-table tests, computed offline with R's
# survey package (CI does not need R).
#
# Run from the repository root:
#   Rscript tests/data/tables/make_reference.R
# It writes two files under tests/data/tables/:
#   tables_data.csv       the records: stratum, psu, cluster, weight w, row
#                         variable r (1, 2, 3) and column variable c (1, 2, 3, 10)
#   tables_reference.csv  key,value: per design ("strat": strata and PSUs;
#                         "clus": one-stage clusters, no strata) the cell
#                         proportions and their covariance, totals, logit
#                         limits, the unadjusted Pearson X2 and
#                         likelihood-ratio G2, and the Rao-Scott F and
#                         first-order chi-square tests.
suppressPackageStartupMessages(library(survey))

set.seed(14)
H <- 4
M <- 3
d <- do.call(rbind, lapply(1:H, function(h) do.call(rbind, lapply(1:M, function(m) {
  k <- 6 + ((h + m) %% 4)
  data.frame(stratum = h, psu = m, w = round(runif(k, 1, 5) * (1 + h / 2), 3),
             r = sample(1:3, k, replace = TRUE, prob = c(0.5, 0.3, 0.2) + c(h, 0, 0) / 20),
             c = sample(c(1, 2, 3, 10), k, replace = TRUE))
}))))
# Clusters for the one-stage design: 10 clusters, without strata.
d$cluster <- rep(1:10, length.out = nrow(d))[order(rep(1:10, length.out = nrow(d)))]
write.csv(d, "tests/data/tables/tables_data.csv", row.names = FALSE)

designs <- list(
  strat = svydesign(ids = ~psu, strata = ~stratum, weights = ~w, data = d, nest = TRUE),
  clus = svydesign(ids = ~cluster, weights = ~w, data = d)
)

out <- data.frame(key = character(), value = numeric(), stringsAsFactors = FALSE)
add <- function(key, value) out <<- rbind(out, data.frame(key = key, value = value, stringsAsFactors = FALSE))
fmt <- function(x) formatC(x, digits = 17, format = "g")

for (name in names(designs)) {
  des <- designs[[name]]
  des$variables$rc <- interaction(des$variables$r, des$variables$c, sep = "|", drop = TRUE)
  add(paste(name, "n", sep = "|"), nrow(des))
  add(paste(name, "df", sep = "|"), degf(des))
  add(paste(name, "tq", sep = "|"), qt(0.975, degf(des)))

  # Cells: proportions with their covariance, totals, logit limits.
  m <- svymean(~rc, des)
  v <- vcov(m)
  lev <- levels(des$variables$rc)
  for (i in seq_along(lev)) {
    add(paste(name, "prop", lev[i], sep = "|"), coef(m)[i])
    add(paste(name, "prop_se", lev[i], sep = "|"), SE(m)[i])
    for (j in seq_along(lev)) add(paste(name, "vcov", lev[i], lev[j], sep = "|"), v[i, j])
    ci <- svyciprop(as.formula(paste0("~I(rc == '", lev[i], "')")), des, method = "logit")
    lim <- attr(ci, "ci")
    add(paste(name, "logit_lci", lev[i], sep = "|"), lim[1])
    add(paste(name, "logit_uci", lev[i], sep = "|"), lim[2])
  }
  t <- svytotal(~rc, des)
  for (i in seq_along(lev)) {
    add(paste(name, "total", lev[i], sep = "|"), coef(t)[i])
    add(paste(name, "total_se", lev[i], sep = "|"), SE(t)[i])
  }
  # One-way table of r.
  m1 <- svymean(~factor(r), des)
  for (i in seq_along(coef(m1))) {
    add(paste(name, "oneway_prop", i, sep = "|"), coef(m1)[i])
    add(paste(name, "oneway_prop_se", i, sep = "|"), SE(m1)[i])
  }

  # Tests.
  tab <- svytable(~r + c, des, Ntotal = nrow(des))
  add(paste(name, "pearson_x2", sep = "|"), suppressWarnings(chisq.test(tab, correct = FALSE))$statistic)
  p <- tab / sum(tab)
  e <- outer(rowSums(p), colSums(p))
  add(paste(name, "lr_g2", sep = "|"), 2 * nrow(des) * sum(ifelse(p > 0, p * log(p / e), 0)))
  f <- svychisq(~r + c, des, statistic = "F")
  add(paste(name, "F", sep = "|"), f$statistic)
  add(paste(name, "F_ndf", sep = "|"), f$parameter[1])
  add(paste(name, "F_ddf", sep = "|"), f$parameter[2])
  add(paste(name, "F_p", sep = "|"), f$p.value)
  ch <- svychisq(~r + c, des, statistic = "Chisq")
  add(paste(name, "Chisq", sep = "|"), ch$statistic)
  add(paste(name, "Chisq_p", sep = "|"), ch$p.value)
  # The likelihood-ratio form: the deviance G2 of the independence model
  # against the saturated one, divided by the sum of the generalised design
  # effects, referred to the F distribution of the Pearson form.
  a <- anova(svyloglin(~factor(r) + factor(c), des), svyloglin(~factor(r) * factor(c), des))
  add(paste(name, "lr_dev", sep = "|"), a$dev$dev)
  add(paste(name, "trace_delta", sep = "|"), sum(a$a))
  add(paste(name, "lr_F", sep = "|"), a$dev$dev / sum(a$a))
  add(paste(name, "lr_F_p", sep = "|"), pf(a$dev$dev / sum(a$a), f$parameter[1], f$parameter[2], lower.tail = FALSE))
}

out$value <- fmt(out$value)
write.csv(out, "tests/data/tables/tables_reference.csv", row.names = FALSE, quote = FALSE)
