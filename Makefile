# The two commands of the README. Both install what they need first.
.PHONY: test demo build bench

test:
	scripts/setup
	scripts/test

demo:
	scripts/setup
	TARGET="quarlo quarlo_product" scripts/build
	PYTHONPATH=$(CURDIR)/build/python /usr/bin/python3 examples/demo.py

build:
	scripts/setup
	scripts/build

bench:
	scripts/setup
	TARGET="quarlo quarlo_product" scripts/build
	for b in bench/[a-z]*.py; do PYTHONPATH=$(CURDIR)/build/python /usr/bin/python3 $$b || exit 1; done
