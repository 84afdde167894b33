// The message table: every error code of the system and its user-facing text.
// Header-only on purpose: each library that includes it keeps its own copy of the
// table and of the process-wide retry count. The lookup itself is a pure function.
#pragma once

#include "VEKType.h"
#include "VekErrorCodes.h"

#include <algorithm>
#include <cwchar>
#include <iterator>
#include <string>

// One table row: a 32-bit code held in a ULONG and a pointer to its static wide text, which lives
// for the whole program.
struct VEK_ERRORCODE_TEXT {
    ULONG ulErrorCode;
    const wchar_t* pszText;
};

// Sorted by code. The text of VekError::kPinIncorrect is a format taking the retry count.
inline constexpr VEK_ERRORCODE_TEXT g_VekErrorcodeTexts[] = {
    {0x00000000UL, L"操作成功"},
    {0xA00F0202UL, L"网关服务器返回：Token无效，请重新登录。"},
    {0xA00F0203UL, L"网关服务器返回：您所访问的应用不在网关的应用列表中。"},
    {0xA00F0204UL, L"网关服务器返回：您无权限访问应用。"},
    {0xA00F0F30UL, L"网关服务器返回：挑战值验证失败。"},
    {0xA00F0F31UL, L"网关服务器返回：非法的挑战值。"},
    {0xA00F0F32UL, L"网关服务器返回：未获取到任何属性，请检查信息传递模板配置。"},
    {0xE0000001UL, L"操作失败"},
    {0xE0000002UL, L"用户取消操作"},
    {0xE0000003UL, L"无效的参数"},
    {0xE0000004UL, L"BUFFER空间不足"},
    {0xE0000005UL, L"没有足够的内存来执行请求的函数"},
    {0xE0000006UL, L"没有初始化"},
    {0xE0000007UL, L"函数已废弃"},
    {0xE0000008UL, L"函数不支持"},
    {0xE0000009UL, L"函数不支持并行操作"},
    {0xE000000AUL, L"访问函数被拒绝"},
    {0xE000000BUL, L"无效句柄"},
    {0xE000000CUL, L"创建对象失败"},
    {0xE000000DUL, L"对象无效"},
    {0xE000000EUL, L"对象未找到"},
    {0xE000000FUL, L"文件未找到"},
    {0xE0000010UL, L"文件已存在"},
    {0xE0000011UL, L"文件操作失败"},
    {0xE0000012UL, L"文件读失败"},
    {0xE0000013UL, L"文件写失败"},
    {0xE0000014UL, L"加载DLL库失败"},
    {0xE0000015UL, L"获取函数句柄失败"},
    {0xE0000016UL, L"服务超时"},
    {0xE0000017UL, L"说明提供保存的密码操作状态无效，因此不能在指定的对话中恢复"},
    {0xE0000018UL, L"由于令牌认为请求的信息敏感或不愿意显示，因而不能获得请求的信息"},
    {0xE0000019UL, L"由于某种原因（可能只是令牌不能保存当前的状态），不能保存指定对话的密码操作状态"},
    {0xE000001AUL, L"由于Cryptoki 库尚未通过调用C_Initialize初始化，因而函数不能执行"},
    {0xE000001BUL, L"Cryptoki库已经初始化"},
    {0xE000001CUL, L"一个坏的mutex对象"},
    {0xE000001DUL, L" mutex对象未锁定"},
    {0xE000001EUL, L"指定的密钥不是配合指定的机制使用的正确类型的密钥"},
    {0xE000001FUL,
     L"给C_SetOperationState 提供一个附加的密钥。比如说，尝试恢复一个正在执行消息摘要操作的对话，提供一个加密密钥"},
    {0xE0000020UL, L"指定的某个密钥并不是原来保存的对话中使用的同一密钥"},
    {0xE0000021UL,
     L"它表明由于需要给C_SetOperationState提供一个或多个原来保存的对话中使用的密钥，因而对话的状态不能恢复"},
    {0xE0000022UL, L"指定的密钥的值由于某种原因而不能被摘要"},
    {0xE0000023UL, L"尝试使用密钥达到密钥的属性没有设置成允许的加密目的"},
    {0xE0000024UL,
     L"尽管指定的私有或保密密钥并没有将自己的CKA_UNEXTRACTABLE 属性设置成TRUE，但Cryptoki "
     L"（或令牌）不能应请求打包密钥（可能令牌只能打包带有特定类型密钥的给定密钥，而指定的打包密钥却不是这些类型之一）。"
     L"与CKR_KEY_UNEXTRACTABLE 做比较"},
    {0xE0000025UL, L"由于其CKA_UNEXTRACTABLE属性被设置为TRUE，因而指定的私有或保密密钥不能被打包"},
    {0xE0000026UL, L"密钥用途错误"},
    {0xE0000027UL, L"指定的密钥句柄无效"},
    {0xE0000028UL, L"提供的密钥的尺寸超出了它能管理的密钥尺寸的范围"},
    {0xE0000029UL, L"给密码操作指定一个无效的机制"},
    {0xE000002AUL, L"给为密码操作指定的机制提供无效的参数"},
    {0xE000002BUL, L"密钥类型错误"},
    {0xE000002CUL, L"密钥未发现"},
    {0xE000002DUL, L"说明提供的打包密钥无效"},
    {0xE000002EUL, L"说明只根据密钥的长度就能将打包密钥看成是无效的"},
    {0xE000002FUL, L"说明用来打包另一个密钥的密钥句柄无效"},
    {0xE0000030UL,
     L"说明理论上可以执行请求的打包操作，但实际上该Cryptoki "
     L"库（或令牌）不能进行，这是因为提供的打包密钥的尺寸超出了它能处理的密钥的尺寸的范围"},
    {0xE0000031UL, L"说明指定打包另一密钥的密钥类型与指定打包的机制不一致"},
    {0xE0000032UL, L"说明指定用于解包另一个密钥的密钥句柄无效"},
    {0xE0000033UL,
     L"说明尽管理论上不能执行请求的解包操作，但该Cryptoki库（或令牌）实际上不能执行，因为密钥的尺寸超出了它能处理的密钥"
     L"尺寸的范围"},
    {0xE0000034UL, L"说明指定来解包另一个密钥的密钥类型与指定于解包的机制不一致"},
    {0xE0000035UL, L"已经有一个现用的操作（或现用操作的组合）防止Cryptoki 激活指定的操作"},
    {0xE0000036UL, L"指定的对话中没有适当类型的现用操作"},
    {0xE0000037UL, L"名称长度错"},
    {0xE0000038UL, L"module长度错"},
    {0xE0000039UL, L"输入参数错误"},
    {0xE000003AUL, L"输入参数长度错误"},
    {0xE000003BUL, L"生成随机数失败"},
    {0xE000003CUL, L"说明令牌的随机数字产生器不接收应用的SEED"},
    {0xE000003DUL, L"表明指定的令牌没有随机数字产生器"},
    {0xE000003EUL,
     L"表示发生了某些可怕的、无法挽回的错误。最坏的情况下，函数有可能会部分地获得成功，计算机和/"
     L"或令牌处于不相容的状态"},
    {0xE000003FUL, L"指定的槽ID无效"},
    {0xE0000040UL, L"因令牌和/或槽而出现某个问题"},
    {0xE0000041UL, L"令牌无足够的内存来执行请求的函数"},
    {0xE0000042UL, L"在函数执行过程中，该令牌被从槽中删除"},
    {0xE0000043UL, L"该函数被调用时，令牌不在槽中"},
    {0xE0000044UL, L"Cryptoki库和/或槽不能识别槽中的令牌"},
    {0xE0000045UL, L"由于令牌有写保护，因而不能执行请求的动作"},
    {0xE0000046UL, L"room空间不足"},
    {0xE0000047UL, L"达到最大的容器数"},
    {0xE0000048UL, L"当以无阻塞模式调用C_GetSlotEvent 而且没有新的槽事件返回时就返回该值"},
    {0xE0000049UL, L"库不能产生新的线程就不能正常地执行其功能"},
    {0xE000004AUL, L"这意味着应用因为线程安全而请求的这种类型的锁定在该库中得不到，因此该应用不能以指定的方式使用该库"},
    {0xE000004BUL, L"函数执行过程中，关闭该对话"},
    {0xE000004CUL, L"说明或者是因为令牌有太多的对话已打开，或者因为令牌有太多的读/写对话已打开，所以尝试打开对话失败"},
    {0xE000004DUL, L"当函数被调用时，指定的对话句柄无效"},
    {0xE000004EUL, L"指定的对话不能获得想要的执行动作，因为它是一个只读对话"},
    {0xE000004FUL, L"说明有令牌的对话已打开，因此令牌不能初始化"},
    {0xE0000050UL, L"只读对话已经存在，因此不能注册SO"},
    {0xE0000051UL, L"读/写SO对话已经存在，因此不能打开只读对话"},
    {0xE0000052UL, L"指定的令牌不支持并行对话"},
    {0xE0000053UL, L"应用名称无效"},
    {0xE0000054UL, L"应用已存在"},
    {0xE0000055UL, L"应用不存在"},
    {0xE0000056UL, L"您输入的PIN码错误，请重新输入,您还有%d次机会"},
    {0xE0000057UL, L"您的KEY已被锁定，请联系系统管理员"},
    {0xE0000058UL, L"指定的PIN中含有无效的字符"},
    {0xE0000059UL, L"指定的PIN太长或太短"},
    {0xE000005AUL, L"因为恰当的用户（或一个恰当的用户）没有注册，因而不能执行想要的动作"},
    {0xE000005BUL, L"指定的用户不能注册进入对话，因为它已经注册进对话了"},
    {0xE000005CUL, L"其他用户已经注册进对话了，因而指定的用户不能注册进对话"},
    {0xE000005DUL, L"说明尚不能用C_InitPIN来初始化普通用户的PIN"},
    {0xE000005EUL,
     L"指定的PIN已到期，请求的操作不能执行，除非调用 C_SetPIN 来改变PIN的值。令牌上普通用户的PIN是否到期因令牌而异"},
    {0xE000005FUL, L"将一个无效值指定成CK_USER_TYPE"},
    {0xE0000060UL, L"尝试同时在令牌中注册超过令牌和/或库所允许的更多的不同用户"},
    {0xE0000061UL, L"证书未发现"},
    {0xE0000062UL, L"对象未导出"},
    {0xE0000063UL, L"MAC长度错误"},
    {0xE0000064UL, L"DOMAIN参数错误"},
    {0xE0000065UL, L"摘要对象有误"},
    {0xE0000066UL, L"HASH运算错误"},
    {0xE0000067UL, L"HASH值不相等"},
    {0xE0000068UL, L"生成RSA密钥失败"},
    {0xE0000069UL, L"RSA密钥模长错误"},
    {0xE000006AUL, L"CSP服务导入公钥错误"},
    {0xE000006BUL, L"RSA加密失败"},
    {0xE000006CUL, L"RSA解密失败"},
    {0xE000006DUL, L"加密数据无效"},
    {0xE000006EUL, L"加密数据长度无效"},
    {0xE000006FUL, L"解密时做补丁错误"},
    {0xE0000070UL, L"提供的签名/MAC无效"},
    {0xE0000071UL, L"签名长度无效"},
    {0xE0000072UL, L"为创建一个对象而指定的模板不完整，缺少某些必要的属性"},
    {0xE0000073UL, L"为创建一个对象而指定的模板有相矛盾的属性"},
    {0xE0000074UL, L"试图为可能未被设置或修改的一个属性设定一个值"},
    {0xE0000075UL, L"试图获得一个对象的属性值，该对象因其敏感性或不可抽取性而不能满意"},
    {0xE0000076UL, L"模板中指定的一种无效属性"},
    {0xE0000077UL, L"为模板中的一个属性指定指定无效值"},
    {0xE0000078UL, L"没有选择证书"},
    {0xE0000079UL, L"证书无效(证书过期或未生效)"},
    {0xE000007AUL, L"PFX验证PASSWORD失败"},
    {0xE000007BUL, L"证书是公钥证书"},
    {0xE000007CUL, L"对象已存在"},
    {0xE000007DUL, L"XML没有匹配的节点"},
    {0xE000007EUL, L"base64编码失败"},
    {0xE0000080UL, L"base64解码失败"},
    {0xE0000081UL, L"获取版本错误"},
    {0xE0000082UL, L"没有发现有效的接收者信息"},
    {0xE0000083UL, L"数据长度不足"},
    {0xE0000084UL, L"获取的数据还未准备好"},
    {0xE0000085UL, L"没有发现可用的国密设备"},
    {0xE0000086UL, L"没有发现可用的CSP设备"},
    {0xE0000087UL, L"获取文件大小失败"},
    {0xE0000088UL, L"文件内容为空"},
    {0xE0000089UL, L"文件内容错误"},
    {0xE000008AUL, L"不支持混合证书"},
    {0xE000008BUL, L"不支持混合签名"},
    {0xE000008CUL, L"不同的签名类型"},
    {0xE000008DUL, L"签名结果原文不一致"},
    {0xE000008EUL, L"解析XML失败"},
    {0xE000008FUL, L"无效数据"},
    {0xE0000090UL, L"指定的属性未找到"},
    {0xE0010001UL, L"（管道）无效对象ID"},
    {0xE0010002UL, L"（管道）读取头数据失败"},
    {0xE0010003UL, L"（管道）消息扩展数据大小不对"},
    {0xE0010004UL, L"（管道）连接错误"},
    {0xE0010005UL, L"（管道）等待异步应答数据超时"},
    {0xE0010006UL, L"（管道）发送应答机制，创建临时服务等待超时"},
    {0xE0010007UL, L"（管道）等待事件失败"},
    {0xE0010008UL, L"（管道）服务启动过程等待服务就绪过程超时"},
    {0xE0020001UL, L"USB Key已经被移除"},
    {0xE0020002UL, L"USB Key签名失败"},
    {0xE0020003UL, L"USB Key验证签名失败"},
    {0xE0020004UL, L"USBKEY设备是否插入或者驱动是否安装"},
    {0xE0020005UL, L"不支持USBKEY设备类型"},
    {0xE0020006UL, L"加载VEKSSL库失败"},
    {0xE0020007UL, L"加载USBKEY库函数失败"},
    {0xE0020008UL, L"设置客户端证书失败"},
    {0xE0020009UL, L"配置文件Config.ini中CertType配置项错误或缺失！"},
    {0xE002000AUL, L"配置文件Config.ini中UsePTGetPin配置项错误或缺失！"},
    {0xE002000BUL, L"获取客户端证书失败"},
    {0xE002000CUL, L"证书已过期"},
    {0xE002000DUL, L"证书已注销"},
    {0xE002000EUL, L"证书无法识别"},
    {0xE002000FUL, L"证书不是该机构颁发"},
    {0xE0020010UL, L"认证失败，请检查证书有效性或系统配置"},
    {0xE0030001UL, L"通信连接的参数无效"},
    {0xE0030002UL, L"通信连接重复初始化"},
    {0xE0030003UL, L"通信连接没有初始化"},
};

// Strictly ascending is required: a duplicate fails as well as an out-of-order code, so each code
// has exactly one row for the binary search to land on; the static_assert below runs it at compile
// time, so a row inserted in the wrong place stops the build.
constexpr bool VekErrorcodeTextsSorted() {
    for (size_t i = 1; i < std::size(g_VekErrorcodeTexts); ++i)
        if (g_VekErrorcodeTexts[i - 1].ulErrorCode >= g_VekErrorcodeTexts[i].ulErrorCode) return false;
    return true;
}
static_assert(VekErrorcodeTextsSorted(), "the lookup is a binary search");

// Used for codes outside the table: %.8X writes at least eight upper-case hex digits, zero-padded,
// so 0x1234 shows as 0x00001234.
inline constexpr const wchar_t* VEK_ERRORCODE_FALLBACK_FORMAT = L"未知错误，错误码：0x%.8X";

// Static members only; retrytimes is its single piece of state and is read only by the
// two-argument lookup.
class CVEKErrorMessage {
public:
    // PIN attempts left, shown by the wrong-PIN message of the two-argument lookup.
    static inline int retrytimes = 0;

    // Sets the message of ulErrorCode; 0 for a code of the table, the code itself for
    // any other (whose message is the fallback text naming it). Never empty.
    template <class StringT>
    static ULONG GetErrorcodeMessage(ULONG ulErrorCode, StringT& strErrorcodeMessage) {
        // Reads retrytimes at the moment of the call, so a count stored later does not change a
        // message already made; as each including library has its own retrytimes, the count must
        // be set from the same library as the lookup.
        return GetErrorcodeMessage(ulErrorCode, strErrorcodeMessage, retrytimes);
    }

    // As above with the retry count of the caller instead of the process-wide one.
    template <class StringT>
    static ULONG GetErrorcodeMessage(ULONG ulErrorCode, StringT& strErrorcodeMessage, int nRetryTimes) {
        // The text is built in a local wide string and handed over as a pointer, so StringT needs
        // an assignment from const wchar_t* that keeps its own copy, because the local is gone on
        // return; CVekStringW's assignment appends the text into its own block.
        std::wstring text;
        const ULONG result = FormatMessageText(ulErrorCode, nRetryTimes, text);
        strErrorcodeMessage = text.c_str();
        return result;
    }

    // The constant text of a code of the table, NULL for any other code.
    static const wchar_t* FindText(ULONG ulErrorCode) {
        const auto* end = std::end(g_VekErrorcodeTexts);
        // lower_bound with an element-against-code comparison returns the first row whose code is
        // not smaller; for an absent code that is the next larger code or the end, so 0xE000007F,
        // missing between 0xE000007E and 0xE0000080, lands on 0xE0000080.
        const auto* it = std::lower_bound(std::begin(g_VekErrorcodeTexts), end, ulErrorCode,
                                          [](const VEK_ERRORCODE_TEXT& e, ULONG code) { return e.ulErrorCode < code; });
        // Hence the equality test: landing on a neighbour or past the end gives NULL.
        return it != end && it->ulErrorCode == ulErrorCode ? it->pszText : nullptr;
    }

private:
    // Chooses among three cases in order: the wrong-PIN format, a constant table text, and the
    // fallback naming the code; the result is 0 for the first two and the code for the last.
    static ULONG FormatMessageText(ULONG ulErrorCode, int nRetryTimes, std::wstring& text) {
        // Room for 127 characters plus the terminator; swprintf is given this size and writes no
        // further.
        wchar_t buffer[128];
        // The wrong-PIN text is printed as a format with nRetryTimes as its %d, so 3 puts 3 in the
        // message; the result is still 0 as for any table code.
        if (ulErrorCode == VekError::kPinIncorrect) {
            std::swprintf(buffer, std::size(buffer), FindText(ulErrorCode), nRetryTimes);
            text = buffer;
            return 0;
        }
        // Every other table code, code 0 included, gets its constant text and result 0.
        if (const wchar_t* constant = FindText(ulErrorCode)) {
            text = constant;
            return 0;
        }
        // Codes are 32-bit; a wider value is shown by its low 32 bits.
        std::swprintf(buffer, std::size(buffer), VEK_ERRORCODE_FALLBACK_FORMAT,
                      static_cast<unsigned>(static_cast<DWORD32>(ulErrorCode)));
        // Fallback for codes not in the table; only the text is cut to the low 32 bits, so
        // 0x1E0000001 is shown as 0xE0000001.
        text = buffer;
        // The full code is returned unchanged and is non-zero here, since 0 is in the table, so a
        // result of 0 always means a known code.
        return ulErrorCode;
    }
};
