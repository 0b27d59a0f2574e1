"""User-agent pools."""
import random

from quarlo.infrastructure.web import user_agents as ua


def test_pools_and_picks():
    assert len(ua.CHROME_UAS) == 5 and len(ua.FIREFOX_UAS) == 3
    assert ua.ALL_UAS == ua.CHROME_UAS + ua.FIREFOX_UAS
    assert ua.CHROME_UAS[2] == ("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
                                "Chrome/131.0.0.0 Safari/537.36")
    assert ua.FIREFOX_UAS[1] == "Mozilla/5.0 (Macintosh; Intel Mac OS X 10.15; rv:133.0) Gecko/20100101 Firefox/133.0"
    assert {ua.get_random_ua() for _ in range(2000)} == set(ua.ALL_UAS)
    assert {ua.get_random_chrome_ua() for _ in range(500)} <= set(ua.CHROME_UAS)


def test_picks_follow_the_shared_generator():
    random.seed(7)
    first = [ua.get_random_ua() for _ in range(10)]
    random.seed(7)
    assert [ua.get_random_ua() for _ in range(10)] == first
