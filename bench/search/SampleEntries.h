/*
 * Builds vault records by drawing words and digits from fixed lists with one pseudo-random
 * sequence, encoding each text to CP936 and assigning it to its field. Entries makes the records
 * and hands them over by value. SearchedTexts then lends byte views into one record without
 * copying or decoding, so the records must stay alive and unchanged while the views are in use.
 * The word lists are built on the first call and shared by later ones, while the random engine
 * starts afresh in every call.
 */
#pragma once
// A made-up notebook of n entries whose searchable texts look like a real
// user's: Chinese and Latin site names, web addresses, e-mail addresses,
// phone numbers and Chinese names, Chinese remarks with some Latin and digits.
// The same n always gives the same entries.
#include "platform/Cp936.h"
#include "store/Vault.h"

#include <QStringList>

#include <random>
#include <vector>

namespace sample
{

inline std::vector<TLockboxRecord> Entries(int n)
{
    // The list is split at single spaces, so each literal but the last ends in a space; without it
    // the words on both sides of the break would become one.
    static const QStringList sites =
        QStringLiteral(
            "支付宝 淘宝网 天猫 京东商城 拼多多 招商银行 工商银行 建设银行 中国银行 农业银行 "
            "交通银行 中国移动 中国联通 中国电信 百度网盘 新浪微博 微信 QQ邮箱 网易163邮箱 知乎 "
            "豆瓣 携程旅行 去哪儿 12306 哔哩哔哩 优酷 爱奇艺 腾讯视频 美团 饿了么 大众点评 "
            "滴滴出行 高德地图 小米账号 华为云 阿里云 腾讯云 钉钉 飞书 学信网 个人所得税 社保查询 "
            "公积金 GitHub Gitee Steam Apple ID Gmail Outlook Microsoft Adobe Dropbox Zoom "
            "Netflix Amazon PayPal LinkedIn Twitter CSDN 博客园 V2EX 起点中文网 网易云音乐 "
            "QQ音乐 酷狗 喜马拉雅 当当网 苏宁易购 唯品会 闲鱼 顺丰速运 中国邮政 重庆农商行 "
            "长城宽带 西安交通大学 乐视 了解更多")
            .split(u' ');
    // These stand without their ending, which is added when the address is put together: pan.baidu
    // becomes pan.baidu.com or pan.baidu.cn.
    static const QStringList domains =
        QStringLiteral(
            "alipay taobao tmall jd pinduoduo cmbchina icbc ccb boc abchina bankcomm 10086 "
            "chinaunicom 189 pan.baidu weibo weixin.qq mail.qq mail.163 zhihu douban ctrip qunar "
            "12306 bilibili youku iqiyi v.qq meituan ele dianping didiglobal amap mi huaweicloud "
            "aliyun cloud.tencent dingtalk feishu chsi etax.chinatax si.12333 gjj github gitee "
            "store.steampowered appleid.apple gmail outlook.live microsoft adobe dropbox zoom "
            "netflix amazon paypal linkedin twitter csdn cnblogs v2ex qidian music.163 y.qq "
            "kugou ximalaya dangdang suning vip goofish sf-express ems cqrcb gwbn xjtu le")
            .split(u' ');
    static const QStringList surnames =
        QStringLiteral("王 李 张 刘 陈 杨 黄 赵 吴 周 徐 孙 马 朱 胡 郭 何 高 林 罗 郑 梁 谢 "
                       "宋 唐 许 韩 冯 邓 曹 彭 曾 肖 田 董 袁 潘 于 蒋 蔡 余 杜 叶 程 苏 魏 吕 "
                       "丁 任 沈 姚 卢 姜 崔 钟 谭 陆 汪 范 金 石 廖 贾 夏 韦 付 方 白 邹 孟 熊 秦 "
                       "邱 江 尹 薛 闫 段 雷 侯 龙 史 陶 黎 贺 顾 毛 郝 龚 邵 万 钱 严 覃 武 戴 "
                       "莫 孔 向 汤 长 重 乐 单 曾")
            .split(u' ');
    // One run of characters rather than a list: given names are cut from it at any position, one
    // or two characters long.
    static const QString given = QStringLiteral(
        "伟芳娜秀英敏静丽强磊军洋勇艳杰娟涛明超秀兰霞平刚桂英华玉兰萍红建华志强文斌国庆"
        "海燕小红晓东子涵浩然欣怡梓轩思雨雨涵宇轩一诺俊杰嘉怡佳琪");
    static const QStringList pinyin =
        QStringLiteral(
            "zhang wang li liu chen yang huang zhao wu zhou xu sun ma zhu hu guo he gao lin luo "
            "wei fang na xiu ying min jing li qiang lei jun yang yong yan jie juan tao ming chao "
            "xiaoming xiaohong dongdong tom jack lucy amy kevin david mike emma leo nick")
            .split(u' ');
    static const QStringList mails =
        QStringLiteral(
            "@163.com @126.com @qq.com @gmail.com @outlook.com @sina.com @foxmail.com @139.com")
            .split(u' ');
    static const QStringList words =
        QStringLiteral(
            "常用 工作 备用 家里 公司 个人 主账号 小号 旧账号 已注销 信用卡 还款日 每月 号 "
            "绑定手机 绑定邮箱 密保问题 登录 支付密码 另设 会员 年费 到期 续费 自动续费 "
            "发票 报销 孩子 学校 老婆 老公 爸妈 共享 家庭组 不要删 重要 勿动 测试 临时 "
            "用于 网购 理财 基金 股票 转账 限额 元 万 客服 电话 地址 北京 上海 广州 深圳 "
            "重庆 西安 成都 杭州 南京 武汉 长沙 行长 银行卡 尾号 开户行 支行 营业厅 宽带 "
            "套餐 流量 话费 充值 积分 兑换 优惠券 快递 收货 视频 音乐 下载 VIP Plus ID PIN "
            "Wi-Fi 2FA 验证码 二次验证 备注 见 笔记 了解 快乐 音乐 长城 重新 设置")
            .split(u' ');

    // All draws share this sequence, so a draw added, removed or moved changes everything after
    // it. A smaller n gives the first entries of a larger one.
    std::mt19937 random(20240917);
    // The list must not be empty, as its size is the divisor. A word listed twice comes up twice
    // as often.
    const auto pick = [&](const QStringList &list) {
        return list.at(int(random() % unsigned(list.size())));
    };
    // Leading zeros stay, so number(3) can give 042, and number(0) gives an empty string.
    const auto number = [&](int digits) {
        QString s;
        for (int i = 0; i < digits; ++i)
            s += QChar(u'0' + int(random() % 10));
        return s;
    };
    const auto encode = [](const QString &text) { return cp936::Encode(text).value(); };

    // n must not be negative, since the cast would turn it into a huge size; 0 gives an empty
    // vector.
    std::vector<TLockboxRecord> entries(static_cast<std::size_t>(n));
    for (TLockboxRecord &r : entries) {
        QString site = pick(sites);
        // One site in four gets a suffix, a word or a single digit with equal chance.
        if (random() % 4 == 0)
            site += random() % 2 ? pick(words) : number(1);
        r.Website.Assign(encode(site));

        QString address =
            (random() % 3 ? QStringLiteral("https://www.") : QStringLiteral("http://")) +
            pick(domains) + (random() % 5 ? QStringLiteral(".com") : ".cn");
        if (random() % 2)
            address += QStringLiteral("/login?from=") + pick(pinyin) + number(3);
        r.Address.Assign(encode(address));

        QString user;
        switch (random() % 4) {
        case 0:
            // The start is at most size - 2, so even a cut of two characters fits.
            user = pick(surnames) +
                   given.mid(int(random() % unsigned(given.size() - 1)), 1 + int(random() % 2));
            break;
        case 1:
            user = QStringLiteral("1") + number(10);
            break;
        default:
            user = pick(pinyin) + (random() % 2 ? QStringLiteral(".") : QString()) + pick(pinyin) +
                   number(int(random() % 5)) + pick(mails);
        }
        r.UserName.Assign(encode(user));
        r.Password.Assign(encode(pick(pinyin) + number(6)));

        QString remark;
        const int count = int(random() % 7);
        // Zero to six pieces are joined without spaces, so a match can span two of them. With
        // count 0 the remark is empty.
        for (int k = 0; k < count; ++k)
            remark += random() % 6 ? pick(words) : number(4);
        r.Remark.Assign(encode(remark));
    }
    return entries;
}

// The four texts the find bar searches, as the stored bytes.
inline std::array<QByteArrayView, 4> SearchedTexts(const TLockboxRecord &r)
{
    const auto view = [](const auto &field) {
        // The text begins at the second element of raw, and Length() bounds it, so bytes beyond
        // the text are not searched.
        return QByteArrayView(reinterpret_cast<const char *>(field.raw.data() + 1),
                              qsizetype(field.Length()));
    };
    // The password is left out, so a query cannot find an entry by it.
    return {view(r.Website), view(r.Address), view(r.UserName), view(r.Remark)};
}

} // namespace sample
