import pytest

from harness import Harness


@pytest.fixture(scope="session")
def harness():
    return Harness()


@pytest.fixture
def open_page(harness):
    """Opens local pages for one test; afterwards each must have run without a script error,
    a policy violation, an unexpected command or a request for a file that isn't there."""
    pages = []
    harness.set_theme(dark=False, reduced_motion=False)
    harness.missing.clear()

    def opener(*args, **kwargs):
        page = harness.open(*args, **kwargs)
        pages.append(page)
        return page

    yield opener
    try:
        for page in pages:
            page.settle()
            assert page.problems() == {"errors": [], "violations": []}
        assert harness.missing == []
        assert all(uri.startswith("norv://localhost/") for uri in harness.requests)
    finally:
        for page in pages:
            page.close()
